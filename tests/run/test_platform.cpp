// SPDX-License-Identifier: BSD-2-Clause
// The POSIX platform layer keeps the Win32 meanings the stub relies on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "support/locale.h"
#include "support/platform_hooks.h"
#include "support/std_redirect.h"
#include "support/temp_dir.h"

namespace {

std::string ReadAllInput() {
  std::string all;
  char buffer[7];  // small on purpose: translated line ends cross reads
  DWORD got;
  // A successful read of zero bytes is the end of the input; a failed read ends the loop too.
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got) {
    all.append(buffer, got);
  }
  return all;
}

TEST(Platform, RedirectedInputArrivesWithWindowsLineEnds) {
  const struct {
    const char* raw;
    const char* delivered;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},  // already Windows line ends: unchanged
      {"\n\n\n\n\n\n\n\n", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
      {"no line end", "no line end"},
  };
  // Eight line feeds become 16 bytes, more than two 7-byte reads, so the first read ends on a \r
  // whose \n arrives in the next read.
  for (const auto& c : cases) {
    qxtest::StdRedirect io(c.raw);
    EXPECT_EQ(ReadAllInput(), c.delivered) << c.raw;
  }
}

TEST(Platform, ConsoleOutputReachesTerminalsOnly) {
  qxtest::StdRedirect io("");
  DWORD written = 0;
  // Redirected output refuses console writes but accepts file writes, and a redirected input has
  // no console mode; only y reaches the capture.
  EXPECT_FALSE(WriteConsoleA(GetStdHandle(STD_OUTPUT_HANDLE), "x", 1, &written, nullptr));
  EXPECT_TRUE(WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "y", 1, &written, nullptr));
  DWORD mode;
  EXPECT_FALSE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode));
  EXPECT_EQ(io.Output(), "y");
}

class TempFile : public ::testing::Test {
 protected:
  // Each test gets a fresh folder holding a 10-byte file, so the seeks below can count from either
  // end.
  void SetUp() override { path_ = dir_.Write("file", "0123456789"); }
  TempDir dir_;
  std::string path_;
};

TEST_F(TempFile, SeeksFollowWindowsRules) {
  HANDLE h = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // From the end of the 10 bytes, -4 lands at 6, while -11 would land at -1, before the start, so
  // it fails.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  // From position 2, -3 would also reach -1.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  // 0x80000000 as a 32-bit distance is negative: the seek fails.
  EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(0x80000000u), nullptr, FILE_BEGIN),
            INVALID_SET_FILE_POINTER);
  // Past the end is allowed; reads there return nothing, without failing.
  EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
  char buffer[4];
  // got is preset so the test sees ReadFile write zero rather than leave it untouched.
  DWORD got = 99;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(TempFile, TimesAndReadOnlyAttribute) {
  // TRUNCATE_EXISTING empties the file, which is why its size reads 0 below.
  HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, TRUNCATE_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 2001-09-09 01:46:40 UTC and 1960-01-01 (before 1970).
  const uint64_t write = 1000000000ull * 10000000 + 116444736000000000ull;
  // FILETIME counts 100-nanosecond ticks from 1601; seconds are multiplied by 10000000 and moved
  // by 116444736000000000, the 1970 start in those ticks, with signed arithmetic so a date before
  // 1970 still gives a positive tick count.
  const uint64_t access = static_cast<uint64_t>(-315619200LL * 10000000 + 116444736000000000LL);
  // Low 32 bits first, then the high 32 bits.
  FILETIME w{static_cast<DWORD>(write), static_cast<DWORD>(write >> 32)};
  FILETIME a{static_cast<DWORD>(access), static_cast<DWORD>(access >> 32)};
  EXPECT_TRUE(SetFileTime(h, &w, &a, &w));
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_atime, -315619200);
  EXPECT_EQ(st.st_size, 0);

  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, w.dwLowDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, w.dwHighDateTime);

  EXPECT_TRUE(SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Only the read-only bit reads back, so the hidden bit is not kept, and read-only clears all
  // three write bits of the mode.
  EXPECT_EQ(GetFileAttributesA(path_.c_str()), FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_TRUE(SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(path_.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA("/"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("/no/such/path"), INVALID_FILE_ATTRIBUTES);

  // Creating a file that exists fails, with the code the stub looks for, as
  // does opening a folder as a file.
  EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // The last error is read right after the failed CreateFileA, before any other call can change
  // it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(QX_ERROR_FILE_EXISTS));
  EXPECT_EQ(CreateFileA("/tmp", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

// A file renamed into place replaces a file or a symbolic link of that
// name, never a folder, pipe or device; those carry the device attribute.
TEST_F(TempFile, MoveFileReplacesOnlyFiles) {
  const std::string folder = path_ + ".d";
  // Each case works in this subfolder and leaves it without a target or source again, so every
  // case starts from nothing.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    DWORD attributes;
    bool replaced;
  } cases[] = {
      {"nothing", [](const std::string&) {}, INVALID_FILE_ATTRIBUTES, true},
      {"a file", [](const std::string& p) { close(creat(p.c_str(), 0444)); },
       FILE_ATTRIBUTE_READONLY, true},
      {"a link", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
       FILE_ATTRIBUTE_DEVICE, true},
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
       FILE_ATTRIBUTE_DIRECTORY, false},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       FILE_ATTRIBUTE_DEVICE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = folder + "/target";
    c.make(target);
    // A link to /dev/null reads as a device yet is replaced, while a pipe with the same attribute
    // is not, so the reported attributes alone do not decide the move.
    EXPECT_EQ(GetFileAttributesA(target.c_str()), c.attributes);
    const std::string source = folder + "/source";
    close(creat(source.c_str(), 0644));
    EXPECT_EQ(MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE,
              c.replaced);
    struct stat st;
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    // After a replacement lstat sees the source's regular 0644 file and the source name is gone;
    // otherwise the target keeps its own kind and the source is left behind.
    EXPECT_EQ(S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0644, c.replaced);
    EXPECT_EQ(access(source.c_str(), F_OK) == 0, !c.replaced);
    unlink(source.c_str());
    // A folder target needs rmdir and anything else unlink, before the next case makes its own.
    if (S_ISDIR(st.st_mode)) {
      rmdir(target.c_str());
    } else {
      unlink(target.c_str());
    }
  }
  rmdir(folder.c_str());
}

TEST(Platform, CharacterSteppingKeepsDoubleByteCharactersWhole) {
  if (!qxtest::UseDoubleByteLocale()) GTEST_SKIP() << "no GBK locale";
  // "a", then GBK 0x81 0x5C (its second byte is the backslash code), then "\".
  const char text[] = "a\x81\x5C\\";
  const char* p = text;
  p = CharNextA(p);
  EXPECT_EQ(p, text + 1);
  p = CharNextA(p);
  // Byte 2 is 0x5C, the backslash code, but it is the second byte of 0x81, so one step covers
  // offsets 1 and 2.
  EXPECT_EQ(p, text + 3);                    // one step over both bytes
  EXPECT_EQ(CharNextA(text + 4), text + 4);  // stays on the terminating zero
  qxtest::UseDefaultLocale();
}

TEST(Platform, AllocationFailureHook) {
  // One allocation may succeed and the next fails; -1 turns the hook off again before any other
  // allocation in this test.
  PlatformFailAllocationsAfter(1);
  void* first = LocalAlloc(LPTR, 16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(LocalAlloc(LPTR, 16), nullptr);
  PlatformFailAllocationsAfter(-1);
  LocalFree(first);
  void* empty = LocalAlloc(LPTR, 0);
  EXPECT_NE(empty, nullptr);  // a block of no bytes is still a block
  LocalFree(empty);
}

TEST(Platform, FormattingAsWindowsDoes) {
  // Each case writes into out and copies it into a string at once; the braced list is evaluated in
  // order, so no later call overwrites an earlier result.
  char out[1100];
  struct Case {
    std::string written;
    std::string expected;
  } cases[] = {
      {(wsprintfA(out, "Error %3d : ", 3), out), "Error   3 : "},
      {(wsprintfA(out, "Error %3d : ", 100), out), "Error 100 : "},
      {(wsprintfA(out, "\r\n[%d] ... %s\r\n", -22, "text"), out), "\r\n[-22] ... text\r\n"},
      {(wsprintfA(out, "%s\r\n", "dir/file.txt"), out), "dir/file.txt\r\n"},
      {(wsprintfA(out, "[%-4d][%05d][%5s][%-3s]", 7, -42, "ab", "c"), out),
       "[7   ][-0042][   ab][c  ]"},
      {(wsprintfA(out, "%u %lu %x %X %c %%", 4000000000u, 5ul, 255u, 255u, 'q'), out),
       "4000000000 5 ff FF q %"},
      {(wsprintfA(out, "%.3s|%s|%d", "abcdef", static_cast<const char*>(nullptr), -2147483647 - 1),
        out),
       "abc|(null)|-2147483648"},
      {(wsprintfA(out, "100%"), out), "100%"},
      {(wsprintfA(out, "%q%d", 1), out), "%q1"},
  };
  // The cases show an unknown conversion such as %q and a lone trailing % printed as written, and
  // a null string printed as (null).
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
  // At most 1024 bytes with the terminator, as on Windows.
  const std::string longer(1500, 'x');
  // The buffer holds 1100 bytes, so the cut to 1023 characters comes from wsprintfA itself, and
  // the return counts characters without the terminator.
  EXPECT_EQ(wsprintfA(out, "%s", longer.c_str()), 1023);
  EXPECT_EQ(std::string(out), longer.substr(0, 1023));
}

TEST(Platform, SystemTextsEndWithALineBreak) {
  char text[256];
  // n counts the characters written without the terminator, so the last two of them must be the
  // line break.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, text, sizeof text, nullptr);
  ASSERT_GT(n, 2u);
  EXPECT_EQ(std::string(text).substr(n - 2), "\r\n");
}

}  // namespace
