// SPDX-License-Identifier: BSD-2-Clause
// The stub under faults, interruptions and odd surroundings: a file takes
// its name only when whole, so a failed or interrupted overwrite leaves the
// old copy as it was and no temporary file behind; closed standard
// descriptors and a reader that goes away; something other than a file where
// a file goes; a path too long for the output folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/out_folder_test.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"
#include "support/writer_hooks.h"
#include "toolkit/writer.h"

namespace {

namespace fs = std::filesystem;
using qxtest::kBanner;
using qxtest::kControlCExit;
using qxtest::kOverwritePrompt;
using qxtest::ProcessOptions;
using qxtest::ProcessResult;
using qxtest::ReadFileBytes;
using qxtest::StubUnderTest;
using Bytes = std::vector<uint8_t>;

using qxtest::B;

using qxtest::Noise;

class FaultsE2E : public qxtest::OutFolderTest {
 protected:
  // Empties the output folder, which a test may have left read-only.
  void Fresh() {
    fs::permissions(out_, fs::perms::owner_all);
    OutFolderTest::Fresh();
  }

  using OutFolderTest::Extract;
  ProcessResult Extract(const ArchiveDescription& d, ProcessOptions options = {}) {
    return Extract(BuildArchive(d), options);
  }

  // The longest path the stub under test writes: the system's limit on
  // Windows, its buffer's on Linux.
  size_t LongestPath() const { return stub_.windows() ? 259 : 510; }

  // The listing line of a file in the output folder.
  std::string Listed(const std::string& name) const { return stub_.ListingLine(out_, name); }

  // What the output folder holds, hidden files included.
  std::set<std::string> Inside() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.insert(e.path().filename().string());
    return names;
  }

  void MakeExisting(const std::string& name, const std::string& content, time_t mtime) {
    ASSERT_TRUE(qxtest::WriteFileWithTime(out_ + "/" + name, B(content), mtime));
  }

  // The error line's system text, read from a terminal.
  std::string ErrorLineOnATerminal(const ArchiveDescription& d) {
    ProcessOptions options;
    options.terminal = true;
    ProcessResult r = Extract(d, options);
    return qxtest::StripTerminalControls(r.output);
  }
};

// ---- a file takes its name only when whole -----------------------------------

TEST_F(FaultsE2E, FailedOverwriteLeavesTheOldFileAsItWas) {
  for (DataForm form : {DataForm::kChunked, DataForm::kUnchunked}) {
    SCOPED_TRACE(form == DataForm::kChunked ? "chunked" : "unchunked");
    Fresh();
    MakeExisting("keep.txt", "the user's copy", 1000000000);
    ASSERT_EQ(chmod((out_ + "/keep.txt").c_str(), 0444), 0);
    ArchiveDescription d;
    d.dataForm = form;
    d.storeOnly = true;
    d.files = {{"keep.txt", -1, Noise(100000, 1)}};
    d.files[0].writeTime = 1500000000;
    ArchiveImage image = BuildArchive(d);
    // The archive ends inside the file's data.
    image.bytes.resize(image.layout.fileData[0].offset + 50000);
    ProcessOptions options;
    options.input = "y\n";
    ProcessResult r = Extract(image, options);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, std::string(kBanner) + Listed("keep.txt") + kOverwritePrompt);
    EXPECT_EQ(ReadFileBytes(out_ + "/keep.txt"), B("the user's copy"));
    struct stat st;
    ASSERT_EQ(stat((out_ + "/keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(Inside(), std::set<std::string>{"keep.txt"});
  }
}

// A leftover temporary file (the power went while a file was written) is
// never replaced: the next name is taken, and once all are taken the run
// ends with 100 before anything of that file is written.
TEST_F(FaultsE2E, LeftoverTemporaryFilesAreLeftAlone) {
  struct Case {
    const char* name;
    int leftovers;
    int exitCode;
  } cases[] = {{"none", 0, 0}, {"the first two names", 2, 0}, {"every name", 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    std::set<std::string> expected = {};
    for (int i = 0; i < c.leftovers; ++i) {
      char name[32];
      snprintf(name, sizeof name, ".qx%02d.tmp", i);
      MakeExisting(name, "leftover", 1000000000);
      expected.insert(name);
    }
    ArchiveDescription d;
    d.folders = {{"sub"}};
    d.files = {{"a.txt", -1, B("a")}, {"b.txt", 0, B("b")}, {".qx00.tmp", 0, B("named so")}};
    ProcessResult r = Extract(d);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.exitCode == 0) {
      expected.insert({"a.txt", "sub"});
      EXPECT_EQ(ReadFileBytes(out_ + "/a.txt"), B("a"));
      EXPECT_EQ(ReadFileBytes(out_ + "/sub/b.txt"), B("b"));
      EXPECT_EQ(ReadFileBytes(out_ + "/sub/.qx00.tmp"), B("named so"));
      std::set<std::string> sub;
      for (const auto& e : fs::directory_iterator(out_ + "/sub")) {
        sub.insert(e.path().filename().string());
      }
      EXPECT_EQ(sub, (std::set<std::string>{"b.txt", ".qx00.tmp"}));
    }
    EXPECT_EQ(Inside(), expected);
    for (int i = 0; i < c.leftovers; ++i) {
      char name[32];
      snprintf(name, sizeof name, "/.qx%02d.tmp", i);
      EXPECT_EQ(ReadFileBytes(out_ + name), B("leftover"));
    }
  }
}

// Interrupted while a file is written: the temporary file goes, the old
// copy stays, and the process ends as the signal ends it.
TEST_F(FaultsE2E, InterruptionRemovesTheFileBeingWritten) {
  ArchiveDescription d;
  d.storeOnly = true;
  d.files = {{"big.bin", -1, Noise(48 << 20, 7)}};
  d.files[0].writeTime = 1500000000;
  const ArchiveImage image = BuildArchive(d);
  // Wine turns SIGINT into Ctrl+C for the program; the other signals end
  // Wine itself, as ending a Windows process from outside does.
  std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  if (stub_.windows()) signals = {SIGINT};
  for (int signalNumber : signals) {
    SCOPED_TRACE(strsignal(signalNumber));
    Fresh();
    MakeExisting("big.bin", "old", 1000000000);
    // The signal goes as soon as data reaches the temporary file.
    qxtest::SignalOnFolderEvent interrupt(out_, IN_MODIFY, signalNumber,
                                          [](const struct inotify_event& e) {
                                            return e.len > 0 && std::string(e.name) == ".qx00.tmp";
                                          });
    ASSERT_TRUE(interrupt.watching());
    ProcessOptions options;
    options.input = "y\n";
    options.onStart = interrupt.OnStart();
    ProcessResult r = Extract(image, options);
    interrupt.Stop();
    EXPECT_TRUE(interrupt.sent());
    EXPECT_EQ(r.exitCode, stub_.windows() ? kControlCExit : 128 + signalNumber);
    EXPECT_EQ(ReadFileBytes(out_ + "/big.bin"), B("old"));
    EXPECT_EQ(Inside(), std::set<std::string>{"big.bin"});
  }
}

// Interrupted right as a temporary file is created, run after run: whatever
// step of the creation the interruption meets, no temporary file stays, every
// file there is whole, and the run ends as an interrupted run ends.
TEST_F(FaultsE2E, InterruptionTimedToACreationLeavesNoTemporaryFile) {
  ArchiveDescription d;
  d.storeOnly = true;
  for (int i = 0; i < 8; ++i) {
    d.files.push_back({"f" + std::to_string(i), -1, Noise(4 << 20, static_cast<uint32_t>(i))});
  }
  const ArchiveImage image = BuildArchive(d);
  constexpr int kRuns = 12;
  int leftovers = 0;
  int wineCrashes = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Fresh();
    qxtest::SignalOnFolderEvent interrupt(
        out_, IN_CREATE, SIGINT,
        [](const struct inotify_event& e) { return e.len > 0 && strncmp(e.name, ".qx", 3) == 0; });
    ASSERT_TRUE(interrupt.watching());
    ProcessOptions options;
    options.onStart = interrupt.OnStart();
    ProcessResult r = Extract(image, options);
    interrupt.Stop();
    EXPECT_TRUE(interrupt.sent());
    if (stub_.windows() && r.exitCode == 128 + SIGSEGV) {
      // Wine's own process crashed on the signal (about 1 run in 50 here,
      // with or without the stub's routine): nothing of the stub to see.
      ++wineCrashes;
      continue;
    }
    EXPECT_EQ(r.exitCode, stub_.windows() ? kControlCExit : 128 + SIGINT);
    for (const auto& e : fs::directory_iterator(out_)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".qx", 0) == 0) {
        ++leftovers;
        continue;
      }
      const FileEntry& f = d.files[static_cast<size_t>(std::stoi(name.substr(1)))];
      EXPECT_EQ(ReadFileBytes(e.path().string()), f.data) << name;
    }
  }
  EXPECT_EQ(leftovers, 0);
  EXPECT_LE(wineCrashes, kRuns / 4);
}

// ---- standard descriptors and output ----------------------------------------

// Under Wine a closed descriptor does not stay closed: Wine's own files take
// the lowest free numbers as it starts, and the stub's standard handle is
// then whatever Wine opened there (with output alone closed, the current
// folder, which takes no writes). So on Windows these cases show that the
// stub extracts everything whatever its standard handles lead to; the
// Windows start without standard handles is
// StartedWithoutStandardHandlesOnWindows.
TEST_F(FaultsE2E, ClosedStandardDescriptorsAndAGoneReader) {
  ArchiveDescription d;
  for (int i = 0; i < 200; ++i) d.files.push_back({"file" + std::to_string(i), -1, B("x")});
  struct Case {
    const char* name;
    std::vector<int> closed;
    bool readerGone;
  } cases[] = {
      {"input closed", {0}, false},
      {"output closed", {1}, false},
      {"error closed", {2}, false},
      {"output to a reader that has gone", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ProcessOptions options;
    options.closedDescriptors = c.closed;
    options.outputReaderGone = c.readerGone;
    ProcessResult r = Extract(d, options);
    EXPECT_EQ(r.exitCode, 0);
    for (const FileEntry& f : d.files) {
      EXPECT_EQ(ReadFileBytes(out_ + "/" + f.name), f.data) << f.name;
    }
  }
}

// Standard input and output closed together (error open or closed too).
// Wine cannot run this: it starts with descriptors 0 and 1 closed and reuses
// them for files of its own, 1 becoming its socket to the wineserver. The
// banner, written there, breaks Wine's protocol (the wineserver reports
// "Protocol error: ... partial recvmsg" on its own standard error, wherever
// that is), and the wineserver ends the process with 0 before anything is
// extracted, whatever the program: such a run says nothing of the stub and
// cannot be told from a stub that fails so. On Windows the test is skipped;
// StartedWithoutStandardHandlesOnWindows starts the Windows stub with no
// standard handles instead.
TEST_F(FaultsE2E, InputAndOutputClosedTogether) {
  if (stub_.windows()) {
    GTEST_SKIP() << "under Wine, descriptor 1 closed at the start becomes Wine's socket to the "
                    "wineserver, which ends the run with 0 when the banner breaks its protocol "
                    "(StartedWithoutStandardHandlesOnWindows covers Windows)";
  }
  ArchiveDescription d;
  for (int i = 0; i < 20; ++i) d.files.push_back({"file" + std::to_string(i), -1, B("x")});
  for (const std::vector<int>& closed : {std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE(closed.size() == 3 ? "error closed too" : "error open");
    Fresh();
    ProcessOptions options;
    options.closedDescriptors = closed;
    ProcessResult r = Extract(d, options);
    EXPECT_EQ(r.exitCode, 0);
    for (const FileEntry& f : d.files) {
      EXPECT_EQ(ReadFileBytes(out_ + "/" + f.name), f.data) << f.name;
    }
  }
}

// A Windows launcher that gives the stub no standard handles (null or
// invalid ones, or no console at all), or an output whose reader has gone:
// every file is extracted and the run ends with 0; a damaged file still
// ends it with 3. The launcher (QX_STD_HANDLES_LAUNCHER, built for the
// stub's processor) starts the stub so and ends with its exit code.
TEST_F(FaultsE2E, StartedWithoutStandardHandlesOnWindows) {
  if (!stub_.windows()) GTEST_SKIP() << "Windows handles (Linux: the closed descriptors above)";
  const char* launcher = getenv("QX_STD_HANDLES_LAUNCHER");
  if (!launcher) GTEST_SKIP() << "no launcher for this stub (mingw-w64 gcc)";
  ArchiveDescription d;
  d.storeOnly = true;
  for (int i = 0; i < 20; ++i) d.files.push_back({"file" + std::to_string(i), -1, B("x")});
  d.files.push_back({"last.bin", -1, Noise(100000, 4)});
  const ArchiveImage whole = BuildArchive(d);
  ArchiveImage damaged = whole;
  damaged.bytes[damaged.layout.fileData.back().offset + 500] ^= 0x55;
  for (const char* mode : {"null", "invalid", "detached", "gone"}) {
    for (const bool isDamaged : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (isDamaged ? ", the last file damaged" : ""));
      Fresh();
      const std::string file =
          stub_.WriteSelfExtractor("setup", (isDamaged ? damaged : whole).bytes);
      ProcessOptions options;
      options.workingDir = out_;
      options.environment = {"WINEDEBUG=-all"};
      const auto [program, arguments] = stub_.Launch(launcher, {mode, "..\\" + file});
      const ProcessResult r = qxtest::RunProcess(program, arguments, options);
      EXPECT_EQ(r.exitCode, isDamaged ? 3 : 0) << r.output;
      for (const FileEntry& f : d.files) {
        if (isDamaged && &f == &d.files.back()) {
          EXPECT_FALSE(fs::exists(out_ + "/" + f.name));
          continue;
        }
        EXPECT_EQ(ReadFileBytes(out_ + "/" + f.name), f.data) << f.name;
      }
    }
  }
}

// ---- what stands where a file goes ------------------------------------------

TEST_F(FaultsE2E, NothingButAFileIsReplaced) {
  if (stub_.windows()) GTEST_SKIP() << "pipes, sockets and devices in a folder are POSIX things";
  ArchiveDescription d;
  d.files = {{"first.txt", -1, B("1")}, {"taken", -1, B("2")}, {"never", -1, B("3")}};
  for (FileEntry& f : d.files) f.writeTime = 1500000000;
  const std::string outside = stub_.folder() + "/outside.txt";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool replaced;
  } cases[] = {
      {"a named pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, false},
      {"a socket",
       [](const std::string& p) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         struct sockaddr_un a {};
         a.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof a.sun_path);
         memcpy(a.sun_path, p.c_str(), p.size() + 1);
         ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
         close(s);
       },
       false},
      {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/null", p); },
       false},
      {"a link to a file outside: the link is replaced, the file stays",
       [&](const std::string& p) {
         qxtest::WriteFileBytes(outside, B("outside"));
         struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
         utimes(outside.c_str(), times);
         fs::create_symlink(outside, p);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.make(out_ + "/taken");
    ProcessOptions options;
    options.input = "y\n";
    options.timeoutSeconds = 20;
    ProcessResult r = Extract(d, options);
    EXPECT_FALSE(r.timedOut);
    if (c.replaced) {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_FALSE(fs::is_symlink(out_ + "/taken"));
      EXPECT_EQ(ReadFileBytes(out_ + "/taken"), B("2"));
      EXPECT_EQ(ReadFileBytes(outside), B("outside"));
      continue;
    }
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_FALSE(fs::exists(out_ + "/never"));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(out_ + "/taken")));
    EXPECT_EQ(Inside(), (std::set<std::string>{"first.txt", "taken"}));
  }
  // On a terminal the error line gives the system's reason.
  Fresh();
  ASSERT_EQ(mkfifo((out_ + "/taken").c_str(), 0644), 0);
  const std::string screen = ErrorLineOnATerminal(d);
  EXPECT_NE(screen.find("Error 100 : System error.\r\n[17] ... File exists"), std::string::npos)
      << screen;
}

// ---- files that are not ours --------------------------------------------------

// A name that stands for a read-only file elsewhere (a symbolic link to it,
// one of its names, or a symbolic link to a file of two names) is replaced
// on Y; the file elsewhere keeps its content, its mode (under Wine: its
// read-only attribute, which is its lack of write permission) and its
// names. (A Unix hard link is one under Wine too; a Unix symbolic link Wine
// shows as the file it points to.)
TEST_F(FaultsE2E, ReplacingANameLeavesTheFileElsewhereAsItWas) {
  ArchiveDescription d;
  d.files = {{"taken", -1, B("new")}};
  d.files[0].writeTime = 1500000000;
  const std::string outside = stub_.folder() + "/outside.txt";
  const std::string secondName = stub_.folder() + "/outside-too.txt";
  struct Case {
    const char* name;
    int (*link)(const char*, const char*);
    bool twoNames;  // the file elsewhere has a second name of its own
  } cases[] = {{"a symbolic link", symlink, false},
               {"a second name", link, false},
               {"a symbolic link to a file of two names", symlink, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    fs::remove(outside);
    fs::remove(secondName);
    ASSERT_TRUE(qxtest::WriteFileWithTime(outside, B("outside"), 1000000000));
    ASSERT_EQ(chmod(outside.c_str(), 0444), 0);
    if (c.twoNames) {
      ASSERT_EQ(link(outside.c_str(), secondName.c_str()), 0);
    }
    ASSERT_EQ(c.link(outside.c_str(), (out_ + "/taken").c_str()), 0);
    ProcessOptions options;
    options.input = "y\n";
    ProcessResult r = Extract(d, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFileBytes(out_ + "/taken"), B("new"));
    struct stat st;
    ASSERT_EQ(lstat((out_ + "/taken").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_nlink, c.twoNames ? 2u : 1u);
    EXPECT_EQ(ReadFileBytes(outside), B("outside"));
  }
}

// Stops the process `pid` and waits until it has stopped (a second at most).
void StopProcess(pid_t pid) {
  kill(pid, SIGSTOP);
  const std::string statFile = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 1000; ++i) {
    const Bytes bytes = ReadFileBytes(statFile);
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.rfind(") ");
    if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A private file is never readable by others: its temporary file is made
// for its owner alone and stays so while it is written.
TEST_F(FaultsE2E, APrivateFileIsPrivateWhileItIsWritten) {
  if (stub_.windows()) GTEST_SKIP() << "Unix modes";
  ArchiveDescription d;
  d.storeOnly = true;
  d.files = {{"private.bin", -1, Noise(16 << 20, 9)}};
  d.files[0].mode = 0600;
  // Looked at as soon as data reaches the temporary file.
  const std::string temporary = out_ + "/.qx00.tmp";
  int seen = -1;
  qxtest::SignalOnFolderEvent look(out_, IN_MODIFY, 0, [&](const struct inotify_event& e) {
    if (e.len == 0 || std::string(e.name) != ".qx00.tmp") return false;
    struct stat st;
    if (lstat(temporary.c_str(), &st) == 0) seen = static_cast<int>(st.st_mode & 07777);
    return true;
  });
  ASSERT_TRUE(look.watching());
  ProcessOptions options;
  options.onStart = look.OnStart();
  ProcessResult r = Extract(d, options);
  look.Stop();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(seen, 0600);
  struct stat st;
  ASSERT_EQ(stat((out_ + "/private.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A file has its mode when it takes its name, and nothing is changed by name
// afterwards: a file swapped for a link to a private file right after the
// rename leaves that file as it was.
TEST_F(FaultsE2E, NothingIsChangedByNameAfterTheRename) {
  if (stub_.windows()) GTEST_SKIP() << "Unix modes";
  const std::string privateFile = stub_.folder() + "/private.txt";
  ArchiveDescription d;
  // The file behind keeps the run going while the swap is made.
  d.storeOnly = true;
  d.files = {{"shared.txt", -1, B("shared")}, {"last.bin", -1, Noise(16 << 20, 3)}};
  d.files[0].mode = 0644;
  d.files[0].attributes |= kAttributeReadOnly;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    Fresh();
    fs::remove(privateFile);
    qxtest::WriteFileBytes(privateFile, B("mine"));
    ASSERT_EQ(chmod(privateFile.c_str(), 0600), 0);
    const std::string name = out_ + "/shared.txt";
    std::atomic<pid_t> pid = 0;
    int seen = -1;
    qxtest::SignalOnFolderEvent swap(out_, IN_MOVED_TO, 0, [&](const struct inotify_event& e) {
      if (e.len == 0 || std::string(e.name) != "shared.txt") return false;
      StopProcess(pid);
      struct stat st;
      if (lstat(name.c_str(), &st) == 0) seen = static_cast<int>(st.st_mode & 07777);
      unlink(name.c_str());
      EXPECT_EQ(symlink(privateFile.c_str(), name.c_str()), 0);
      kill(pid, SIGCONT);
      return true;
    });
    ASSERT_TRUE(swap.watching());
    ProcessOptions options;
    options.onStart = [&, start = swap.OnStart()](pid_t started) {
      pid = started;
      start(started);
    };
    ProcessResult r = Extract(d, options);
    swap.Stop();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(seen, 0444);
    struct stat st;
    ASSERT_EQ(stat(privateFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// A folder of the output that is a symbolic link, planted before the run or
// swapped in while the run writes the file before it, is not entered: the
// run ends with 100 and nothing reaches the link's target.
TEST_F(FaultsE2E, NoFileGoesThroughAFolderThatIsALink) {
  if (stub_.windows()) GTEST_SKIP() << "links made from Linux mean nothing to Wine's files";
  const std::string outside = stub_.folder() + "/elsewhere";
  ArchiveDescription d;
  d.storeOnly = true;
  d.createFolderTree = true;
  d.folders = {{"sub", -1}};
  d.files = {{"top.bin", -1, Noise(16 << 20, 5)}, {"a.txt", 0, B("a")}};
  struct Case {
    const char* name;
    bool during;
  } cases[] = {{"planted before the run", false}, {"swapped in during the run", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    fs::remove_all(outside);
    fs::create_directory(outside);
    const std::string sub = out_ + "/sub";
    if (!c.during) fs::create_directory_symlink(outside, sub);
    // Swapped as soon as the run has made the folder; the large file before
    // it keeps the run from the folder meanwhile.
    bool swapped = false;
    qxtest::SignalOnFolderEvent swap(out_, IN_CREATE, 0, [&](const struct inotify_event& e) {
      if (!c.during || e.len == 0 || std::string(e.name) != "sub") return false;
      swapped = rename(sub.c_str(), (sub + ".moved").c_str()) == 0 &&
                symlink(outside.c_str(), sub.c_str()) == 0;
      return true;
    });
    ASSERT_TRUE(swap.watching());
    ProcessOptions options;
    options.onStart = swap.OnStart();
    ProcessResult r = Extract(d, options);
    swap.Stop();
    if (c.during) {
      EXPECT_TRUE(swapped);
    }
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(sub));
  }
}

// ---- paths too long for the output folder ------------------------------------

TEST_F(FaultsE2E, PathTooLongForTheOutputFolder) {
  // The output folder's length as the stub composes it, separator included.
  const size_t root = fs::canonical(out_).string().size() + 1 + (stub_.windows() ? 2 : 0);
  ASSERT_LT(root, 200u);
  // (The text after the code is the C library's: glibc and musl word it
  // differently.)
  const std::string tooLong = stub_.windows() ? "[206] ... " : "[36] ... File";
  struct Case {
    const char* name;
    std::function<void(ArchiveDescription&)> describe;
  } cases[] = {
      {"a file name past the buffer",
       [](ArchiveDescription& d) {
         d.files.push_back({std::string(600, 'f'), -1, B("x")});
       }},
      {"a deep folder path past the buffer",
       [](ArchiveDescription& d) {
         for (int i = 0; i < 40; ++i) d.folders.push_back({std::string(20, 'n'), i - 1});
         d.files.push_back({"deep.txt", 39, B("x")});
       }},
      {"a deep folder path past the buffer, with the folder-tree option",
       [](ArchiveDescription& d) {
         d.createFolderTree = true;
         for (int i = 0; i < 40; ++i) d.folders.push_back({std::string(20, 'n'), i - 1});
         d.files.push_back({"deep.txt", 39, B("x")});
       }},
      {"a file one past the system's limit",
       [&](ArchiveDescription& d) {
         // Root, two folders and their separators, then the name.
         const size_t folders = LongestPath() - root - 2 - 5 + 1;
         d.folders = {{std::string(folders / 2, 'a')},
                      {std::string(folders - folders / 2, 'b'), 0}};
         d.files.push_back({"f.txt", 1, B("x")});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ArchiveDescription d;
    d.poolEntryLimit = 65535;
    const WriterTakesAnyName anyName;  // the writer's own length rule would refuse them
    d.files = {{"first.txt", -1, B("1")}};
    c.describe(d);
    const std::string screen = ErrorLineOnATerminal(d);
    EXPECT_NE(screen.find("Error 100 : System error.\r\n" + tooLong), std::string::npos) << screen;
    EXPECT_EQ(screen.find("broken"), std::string::npos) << screen;
    // Nothing of the long path was created: no empty folders are left.
    std::set<std::string> expected = {"first.txt"};
    if (d.createFolderTree) expected.clear();
    EXPECT_EQ(Inside(), expected);
  }
}

// A file whose path is as long as the system allows is written, whatever the
// length of its name: its temporary name takes no more room than the name.
TEST_F(FaultsE2E, TheTemporaryNameNeverStopsAFileThatFits) {
  const size_t root = fs::canonical(out_).string().size() + 1 + (stub_.windows() ? 2 : 0);
  ASSERT_LT(root, 200u);
  for (size_t length : {1, 2, 3, 4, 5, 8, 9, 10}) {
    SCOPED_TRACE(length);
    Fresh();
    ArchiveDescription d;
    const WriterTakesAnyName anyName;  // the writer's own length rule would refuse them
    const size_t folders = LongestPath() - root - 2 - length;
    d.folders = {{std::string(folders / 2, 'a')}, {std::string(folders - folders / 2, 'b'), 0}};
    d.files = {{std::string(length, 'f'), 1, B("x")}, {std::string(length, 'g'), 1, B("y")}};
    const std::string folder = out_ + "/" + d.folders[0].name + "/" + d.folders[1].name;
    // A leftover of the shortest temporary name is passed over.
    if (length == 1) {
      fs::create_directories(folder);
      qxtest::WriteFileBytes(folder + "/0", B("leftover"));
    }
    const ProcessResult r = Extract(d);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> inside;
    for (const auto& e : fs::directory_iterator(folder)) inside.insert(e.path().filename());
    std::set<std::string> expected = {d.files[0].name, d.files[1].name};
    if (length == 1) expected.insert("0");
    EXPECT_EQ(inside, expected);
    EXPECT_EQ(ReadFileBytes(folder + "/" + d.files[0].name), B("x"));
    EXPECT_EQ(ReadFileBytes(folder + "/" + d.files[1].name), B("y"));
  }
}

}  // namespace
