// SPDX-License-Identifier: BSD-2-Clause
// qxpack create's choice of inputs (--exclude, --exclude-vcs, -C and a
// folder's contents at the top level), where it finds its stubs, its
// version, and the saved-space column of qxpack list.
#include <string.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qxpack/qxpack_test_util.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qxtest::ToolResult;
using qxtest::WriteText;

class CreateInputs : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.path().string(); }
  std::string At(const std::string& name) const { return Dir() + "/" + name; }

  ToolResult Run(const std::vector<std::string>& arguments) {
    return qxtest::RunTool(QX_QXPACK, arguments, Dir());
  }

  // What `create -v` packed, one path a line, without the summary line.
  std::string Packed(const ToolResult& r, const std::string& output) {
    return r.out.substr(0, r.out.find(output + ": "));
  }

  // A checkout: version-control folders (and the .git file of a work
  // tree), build trees, object files, and names that recur at depth.
  void MakeCheckout() {
    for (const char* file :
         {"co/README", "co/.git/HEAD", "co/.hg/store/data", "co/.svn/entries", "co/src/main.c",
          "co/src/main.o", "co/src/build", "co/src/lib/util.c", "co/src/lib/util.o",
          "co/src/lib/deep/x.tmp", "co/build/out.bin", "co/build-win32/out.exe",
          "co/docs/build/index.html", "co/docs/old/a.txt", "co/docs/new.txt", "co/notes.tmp",
          "co/sub/.git", "co/sub/s.c"}) {
      fs::create_directories(fs::path(At(file)).parent_path());
      WriteText(At(file), file);
    }
  }

  TempDir dir_;
};

// The whole checkout as `create -v` lists it, in the walk's order.
const char* const kEverything =
    "co/README\nco/notes.tmp\n"
    "co/.git/HEAD\nco/.hg/store/data\nco/.svn/entries\n"
    "co/build/out.bin\nco/build-win32/out.exe\n"
    "co/docs/new.txt\nco/docs/build/index.html\nco/docs/old/a.txt\n"
    "co/src/build\nco/src/main.c\nco/src/main.o\n"
    "co/src/lib/util.c\nco/src/lib/util.o\nco/src/lib/deep/x.tmp\n"
    "co/sub/.git\nco/sub/s.c\n";

// Each case leaves out exactly these lines of kEverything.
TEST_F(CreateInputs, ExcludeLeavesOutWhatThePatternsMatch) {
  MakeCheckout();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> leftOut;
  } cases[] = {
      {"no pattern", {}, {}},
      {"--exclude-vcs: .git, .hg, .svn folders and a .git file",
       {"--exclude-vcs"},
       {"co/.git/HEAD", "co/.hg/store/data", "co/.svn/entries", "co/sub/.git"}},
      {"* within a name, at any depth",
       {"--exclude", "*.o"},
       {"co/src/main.o", "co/src/lib/util.o"}},
      {"a name: file or folder, at any depth",
       {"--exclude", "build"},
       {"co/build/out.bin", "co/docs/build/index.html", "co/src/build"}},
      {"a trailing /: folders only",
       {"--exclude", "build/"},
       {"co/build/out.bin", "co/docs/build/index.html"}},
      {"a leading /: the whole stored path only", {"--exclude", "/co/build"}, {"co/build/out.bin"}},
      {"a leading /: never a tail of the path", {"--exclude", "/build"}, {}},
      {"a folder's contents by its stored path",
       {"--exclude", "build/**"},
       {"co/build/out.bin", "co/docs/build/index.html"}},
      {"* within a folder's name",
       {"--exclude", "build*/"},
       {"co/build/out.bin", "co/build-win32/out.exe", "co/docs/build/index.html"}},
      {"a path: that folder with all it holds", {"--exclude", "docs/old"}, {"co/docs/old/a.txt"}},
      {"the whole stored path", {"--exclude", "co/docs/old/a.txt"}, {"co/docs/old/a.txt"}},
      {"a tail starts after a /, never inside a name", {"--exclude", "ocs/old"}, {}},
      {"* does not cross folders", {"--exclude", "src/*/*.c"}, {"co/src/lib/util.c"}},
      {"**/ crosses any number of folders, none too",
       {"--exclude", "src/**/*.c"},
       {"co/src/main.c", "co/src/lib/util.c"}},
      {"** alone crosses folders", {"--exclude", "src/**.tmp"}, {"co/src/lib/deep/x.tmp"}},
      {"? and a set", {"--exclude", "?EADM[D-F]"}, {"co/README"}},
      {"a negated set and a range",
       {"--exclude", "[!a-z]*"},
       {"co/README", "co/.git/HEAD", "co/.hg/store/data", "co/.svn/entries", "co/sub/.git"}},
      {"several patterns",
       {"--exclude", "*.tmp", "--exclude=*.o", "--exclude-vcs"},
       {"co/notes.tmp", "co/.git/HEAD", "co/.hg/store/data", "co/.svn/entries", "co/src/main.o",
        "co/src/lib/util.o", "co/src/lib/deep/x.tmp", "co/sub/.git"}},
      {"a pattern never matches the input named", {"--exclude", "co"}, {}},
      {"nothing the pattern does not match", {"--exclude", "*.c/"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"create", "-v", "-o", "setup"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("co");
    ToolResult r = Run(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string expected = kEverything;
    for (const std::string& line : c.leftOut) {
      const size_t at = expected.find(line + "\n");
      ASSERT_NE(at, std::string::npos) << line;
      expected.erase(at, line.size() + 1);
    }
    EXPECT_EQ(Packed(r, "setup"), expected);
    EXPECT_EQ(r.err, "");
  }
}

// Patterns see the paths that qxpack list shows: with several inputs, each
// entry's path begins with its input's name; with "-C DIR ." it does not.
TEST_F(CreateInputs, ExcludeMatchesThePathAsStored) {
  for (const char* file : {"p/src/a.c", "p/build/out.txt", "p/build/sub/deep.o", "p/README"}) {
    fs::create_directories(fs::path(At(file)).parent_path());
    WriteText(At(file), file);
  }
  ToolResult r = Run({"create", "-v", "-o", "setup", "--exclude", "build/**", "-C", "p", "src",
                      "build", "README"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Packed(r, "setup"), "src/a.c\nREADME\n");

  ToolResult anchored =
      Run({"create", "-v", "-o", "setup2", "--exclude", "/build/sub", "-C", "p", "."});
  ASSERT_EQ(anchored.exitCode, 0) << anchored.err;
  EXPECT_EQ(Packed(anchored, "setup2"), "README\nbuild/out.txt\nsrc/a.c\n");
}

// A pattern is matched in time that grows with the name and the pattern,
// never exponentially with its stars: this name took seconds before.
TEST_F(CreateInputs, ManyStarsDoNotStallTheWalk) {
  const std::string name(60, 'a');
  fs::create_directories(At("t"));
  WriteText(At("t/" + name), "x");
  WriteText(At("t/ab"), "x");
  WriteText(At("t/aab"), "x");
  ToolResult r = Run({"create", "-v", "-o", "setup", "--exclude", "*a*a*a*a*a*a*a*a*a*a*b",
                      "--exclude", "**a**a**b", "t"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Packed(r, "setup"), "t/" + name + "\nt/ab\n");
}

// What is left out is not looked at: a name the extractor refuses and a
// link that would be skipped with a warning cost nothing once excluded.
TEST_F(CreateInputs, ExcludedEntriesAreNotChecked) {
  fs::create_directories(At("tree/back\\slash"));
  WriteText(At("tree/back\\slash/f"), "x");
  WriteText(At("tree/kept.txt"), "kept");
  fs::create_symlink("kept.txt", At("tree/link"));
  ToolResult refused = Run({"create", "-q", "-o", "setup", "tree"});
  EXPECT_EQ(refused.exitCode, 5);
  EXPECT_NE(refused.err.find("holds a backslash"), std::string::npos) << refused.err;

  ToolResult r =
      Run({"create", "-v", "-o", "setup", "--exclude", "back?slash", "--exclude", "link", "tree"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Packed(r, "setup"), "tree/kept.txt\n");
  EXPECT_EQ(r.err, "");
}

// -C: the inputs after it are taken relative to it and keep only their own
// names; "." and "DIR/." give a folder's contents to the top level.
TEST_F(CreateInputs, DirectoryAndContentsAtTheTopLevel) {
  MakeCheckout();
  const std::string absoluteDocs = At("co/docs");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string packed;
  } cases[] = {
      {"-C DIR PATH: stored without DIR",
       {"-C", "co", "docs"},
       "docs/new.txt\ndocs/build/index.html\ndocs/old/a.txt\n"},
      {"-C DIR .: DIR's contents at the top level, exclusions apply to them",
       {"--exclude-vcs", "--exclude", "build*/", "--exclude", "src", "-C", "co", "."},
       "README\nnotes.tmp\ndocs/new.txt\ndocs/old/a.txt\nsub/s.c\n"},
      {"DIR/. without -C", {"co/docs/."}, "new.txt\nbuild/index.html\nold/a.txt\n"},
      {"-C twice: the second relative to the first",
       {"-C", "co", "docs", "-C", "src", "lib"},
       "docs/new.txt\ndocs/build/index.html\ndocs/old/a.txt\n"
       "lib/util.c\nlib/util.o\nlib/deep/x.tmp\n"},
      {"-C twice: .. from the first",
       {"-C", "co/src", "lib", "-C", "../docs", "old"},
       "lib/util.c\nlib/util.o\nlib/deep/x.tmp\nold/a.txt\n"},
      {"-C twice: an absolute second replaces the first",
       {"-C", "co/src", "main.c", "-C", absoluteDocs, "."},
       "main.c\nnew.txt\nbuild/index.html\nold/a.txt\n"},
      {"inputs before -C: from the current folder",
       {"co/README", "-C", "co/docs", "new.txt"},
       "README\nnew.txt\n"},
      {"-C with --long option name",
       {"--directory=co/src", "lib"},
       "lib/util.c\nlib/util.o\nlib/deep/x.tmp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"create", "-v", "-o", "setup"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ToolResult r = Run(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Packed(r, "setup"), c.packed);
  }
  // The output and the other files stay relative to the current folder.
  EXPECT_TRUE(fs::exists(At("setup")));
  EXPECT_FALSE(fs::exists(At("co/setup")));
}

TEST_F(CreateInputs, DirectoryRefusals) {
  MakeCheckout();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
  } cases[] = {
      {"a missing folder",
       {"-C", "nowhere", "x"},
       100,
       "create: cannot use -C nowhere: No such file or directory"},
      {"a file", {"-C", "co/README", "x"}, 100, "cannot use -C co/README: Not a directory"},
      {"the second relative to the first",
       {"-C", "co", "src", "-C", "co", "x"},
       100,
       "cannot use -C co/co: No such file or directory"},
      {"no input after it", {"co/docs", "-C", "co"}, 2, "-C co is followed by no input"},
      {"a missing input below it", {"-C", "co", "nothing"}, 100, "cannot read co/nothing"},
      {"contents clash at the top level",
       {"-C", "co", ".", "-C", "docs", "."},
       5,
       "two inputs are both named \"build\" at the top level"},
      {"a folder's contents clash with an input",
       {"co/README", "co/."},
       5,
       "two inputs are both named \"README\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"create", "-q", "-o", "setup"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ToolResult r = Run(arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(At("setup")));
  }
}

// Beside qxpack first (a build tree), then ../lib/qx and ../share/qx
// (installed); when there is none, every place looked at is named, and
// nothing of a source tree is among them.
TEST_F(CreateInputs, FindsItsStubBesideItselfOrInShare) {
  fs::create_directories(At("prefix/bin"));
  fs::create_directories(At("prefix/lib/qx"));
  fs::create_directories(At("prefix/share/qx"));
  const std::string qxpack = At("prefix/bin/qxpack");
  fs::copy_file(QX_QXPACK, qxpack);
  WriteText(At("a.txt"), "a");
  auto create = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"create", "-q", "-o", "setup"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("a.txt");
    return qxtest::RunTool(qxpack, arguments, Dir());
  };

  ToolResult none = create({});
  EXPECT_EQ(none.exitCode, 5);
  EXPECT_EQ(none.err, "qxpack: no Linux stub found; looked at:\n  " + At("prefix/bin/qxsfx") +
                          "\n  " + At("prefix/lib/qx/qxsfx") + "\n  " +
                          At("prefix/share/qx/qxsfx") +
                          "\nbuild it, or give the stub with --stub FILE\n");
  ToolResult noWindows = create({"--target", "win32"});
  EXPECT_EQ(noWindows.exitCode, 5);
  EXPECT_EQ(noWindows.err, "qxpack: no Windows stub found; looked at:\n  " +
                               At("prefix/bin/qxsfx.exe") + "\n  " + At("prefix/lib/qx/qxsfx.exe") +
                               "\n  " + At("prefix/share/qx/qxsfx.exe") +
                               "\nbuild it, or give the stub with --stub FILE\n");

  // Installed before: ../share/qx/qxsfx.
  fs::copy_file(QX_STUB_LINUX, At("prefix/share/qx/qxsfx"));
  ToolResult installed = create({});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  const std::string stub = qxtest::ReadText(QX_STUB_LINUX);
  EXPECT_EQ(qxtest::ReadText(At("setup")).substr(0, stub.size()), stub);

  // Installed now: ../lib/qx comes before ../share/qx.
  std::string libStub = stub;
  libStub += "lib";
  WriteText(At("prefix/lib/qx/qxsfx"), libStub);
  ToolResult lib = create({});
  ASSERT_EQ(lib.exitCode, 0) << lib.err;
  EXPECT_EQ(qxtest::ReadText(At("setup")).substr(0, libStub.size()), libStub);

  // Beside qxpack wins: a different stub there is the one taken.
  std::string other = stub;
  other += "other";
  WriteText(At("prefix/bin/qxsfx"), other);
  ToolResult beside = create({});
  ASSERT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_EQ(qxtest::ReadText(At("setup")).substr(0, other.size()), other);
}

TEST_F(CreateInputs, Version) {
  for (const char* option : {"--version", "-V"}) {
    SCOPED_TRACE(option);
    ToolResult r = Run({option});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("qxpack ") + QX_VERSION + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// The column shows the space saved, as zip tools do: 0% when stored,
// negative when packing made a file larger, "-" for an empty file.
TEST_F(CreateInputs, ListShowsTheSpaceSaved) {
  fs::create_directories(At("t"));
  WriteText(At("t/one"), "1");                                     // 1 byte in a 3-byte chunk
  WriteText(At("t/repeated"), std::string(100000, 'a'));           // codes to next to nothing
  WriteText(At("t/noise"), qxtest::Noise<std::string>(65536, 7));  // two stored chunks
  WriteText(At("t/empty"), "");
  ASSERT_EQ(Run({"create", "-q", "-o", "setup", "t"}).exitCode, 0);
  ToolResult list = Run({"list", "setup"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("       Size       Packed   Saved  Modified (UTC)"), std::string::npos)
      << list.out;
  struct Row {
    const char* file;
    const char* columns;
  } rows[] = {
      {"t/one", "          1            3   -200%  "},
      {"t/noise", "      65536        65540      0%  "},
      {"t/empty", "          0            0       -  "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const size_t end = list.out.find(std::string(row.file) + "\n");
    ASSERT_NE(end, std::string::npos) << list.out;
    const size_t start = list.out.rfind('\n', end) + 1;
    EXPECT_EQ(list.out.compare(start, strlen(row.columns), row.columns), 0) << list.out;
  }
  // 100000 bytes packed to a few hundred: all but nothing saved.
  EXPECT_NE(list.out.find("     100000  "), std::string::npos);
  const size_t repeated = list.out.find("t/repeated\n");
  const std::string line = list.out.substr(list.out.rfind('\n', repeated) + 1, 40);
  EXPECT_NE(line.find("   100%  "), std::string::npos) << line;
}

}  // namespace
