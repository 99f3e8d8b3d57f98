// SPDX-License-Identifier: BSD-2-Clause
// qxpack create: files and folders into a self-extracting file. The command
// line becomes a description of the archive (the stub, the secrets, the
// options, and the folders and files a walk over the inputs finds), which
// the writer writes into the output file.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "command_line.h"
#include "commands.h"
#include "failure.h"
#include "host/host.h"
#include "output_file.h"
#include "progress.h"
#include "secrets.h"
#include "stubs.h"
#include "times.h"
#include "toolkit/writer.h"
#include "walk.h"

namespace qxpack {
namespace {

const std::vector<OptionDef> kCreateOptions = {
    {"output", 'o', true},       {"target", 0, true},
    {"stub", 0, true},           {"key", 0, true},
    {"key-file", 0, true},       {"password", 0, true},
    {"password-file", 0, true},  {"empty-folders", 0, false},
    {"store", 0, false},         {"chunked", 0, false},
    {"unchunked", 0, false},     {"no-extension", 0, false},
    {"no-modes", 0, false},      {"no-folder-times", 0, false},
    {"mtime", 0, true},          {"follow-symlinks", 'L', false},
    {"exclude", 0, true},        {"exclude-vcs", 0, false},
    {"directory", 'C', true},    {"jobs", 'j', true},
    {"quiet", 'q', false},       {"verbose", 'v', false},
    {"help", 'h', false},        {"legacy-key", 0, false},
    {"kdf-iterations", 0, true},
};

// The time every file gets instead of the times on disk: --mtime, else
// SOURCE_DATE_EPOCH.
std::optional<uint32_t> FixedTime(const ParsedCommand& c) {
  std::string text;
  std::string from;
  if (c.Has("mtime")) {
    text = *c.Value("mtime");
    from = "--mtime";
  } else if (const char* epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    text = epoch;
    from = "SOURCE_DATE_EPOCH";
  } else {
    return std::nullopt;
  }
  const std::optional<int64_t> seconds = ParseTime(text);
  if (!seconds) {
    Fail(kExitUsage,
         from + " \"" + text +
             "\" is not a time: give seconds since 1970 or YYYY-MM-DD[THH:MM:SS] (UTC)");
  }
  bool clamped = false;
  const uint32_t t = ArchiveTime(*seconds, &clamped);
  if (clamped) {
    Fail(kExitRefused, from + " \"" + text +
                           "\" lies outside 1901-12-13..2038-01-19, the times "
                           "an archive holds");
  }
  return t;
}

// Whether `name` ends in ".exe", in any case.
bool EndsInExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& ch : end) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return end == ".exe";
}

// Each file's path in the archive, in table order (--verbose).
void PrintPaths(const std::vector<FolderEntry>& folders, FileList& files) {
  std::vector<std::string> paths;  // of the folders, each with its separator
  for (const FolderEntry& f : folders) {
    paths.push_back((f.parent < 0 ? "" : paths[static_cast<size_t>(f.parent)]) + f.name + "/");
  }
  files.Rewind();
  for (size_t i = 0; i < files.size(); ++i) {
    const FileEntry& f = files.Next();
    printf("%s%s\n", f.folder < 0 ? "" : paths[static_cast<size_t>(f.folder)].c_str(),
           f.name.c_str());
  }
}

// -j: the threads that code; 0 for one per processor.
unsigned Jobs(const ParsedCommand& c) {
  std::optional<std::string> j = c.Value("jobs");
  if (!j) return 0;
  char* end = nullptr;
  const unsigned long n = strtoul(j->c_str(), &end, 10);
  if (j->empty() || *end != 0 || n == 0 || n > 1024) {
    Fail(kExitUsage, "create: --jobs takes a number of threads from 1 to 1024");
  }
  return static_cast<unsigned>(n);
}

// Fails on a command line that cannot make an archive; returns the output.
std::string CheckCommandLine(const ParsedCommand& c) {
  const std::optional<std::string> output = c.Value("output");
  if (!output || output->empty()) {
    Fail(kExitUsage, "create: give the file to write with -o FILE (see qxpack create --help)");
  }
  if (c.operands.empty()) {
    Fail(kExitUsage, "create: give the files and folders to pack (see qxpack create --help)");
  }
  for (auto it = c.sequence.rbegin(); it != c.sequence.rend() && !it->first.empty(); ++it) {
    if (it->first == "directory") {
      Fail(kExitUsage, "create: -C " + it->second +
                           " is followed by no input; it applies to the inputs after it");
    }
  }
  if (c.Has("chunked") && c.Has("unchunked")) {
    Fail(kExitUsage, "create: give either --chunked or --unchunked, not both");
  }
  Jobs(c);
  host::FileInfo outputInfo;
  if (host::Stat(*output, true, &outputInfo) && outputInfo.kind == host::Kind::kFolder) {
    Fail(kExitRefused, *output + " is a folder; -o names the file to write");
  }
  return *output;
}

// The key and the password, as the stub's prompts can take them.
void TakeSecrets(const ParsedCommand& c, Platform platform, ArchiveDescription& d) {
  d.key = SecretFromOptions(c, "key", "key");
  d.password = SecretFromOptions(c, "password", "password");
  if (platform == Platform::kWindows) {
    // Windows reads what is typed at the stub's prompts in the console's input
    // code page, whatever the names are in: only ASCII is typed the same
    // everywhere.
    const auto ascii = [](const std::optional<std::string>& secret) {
      return !secret || std::all_of(secret->begin(), secret->end(),
                                    [](char ch) { return static_cast<unsigned char>(ch) < 128; });
    };
    if (!ascii(d.key)) {
      Fail(kExitRefused,
           "the key holds characters beyond ASCII, which a Windows console may not "
           "type as the same bytes; give a key of ASCII characters");
    }
    if (!ascii(d.password)) {
      Fail(kExitRefused,
           "the password holds characters beyond ASCII, which a Windows console may "
           "not type as the same bytes; give a password of ASCII characters");
    }
  }
  if (d.password) {
    Note(
        "the password is stored in the archive without encryption: anyone with the file can "
        "read it. Only a key (--key-file) encrypts the names and the contents.");
  }
}

// How the key becomes the archive's keys: the salted, slow derivation with
// authentication tags, or with --legacy-key the base format's MD5.
void TakeKeyForm(const ParsedCommand& c, ArchiveDescription& d) {
  const bool legacy = c.Has("legacy-key");
  if (legacy && !d.key) Fail(kExitUsage, "--legacy-key needs a key (--key-file or --key)");
  if (c.Has("kdf-iterations") && (!d.key || legacy)) {
    Fail(kExitUsage, "--kdf-iterations needs a key (--key-file or --key) without --legacy-key");
  }
  if (!d.key) return;
  if (legacy) {
    Warn(
        "--legacy-key: the key becomes the AES key by one unsalted MD5, so that guessing it is "
        "cheap, and nothing authenticates the archive (its CRC-32 checks can be recomputed "
        "by anyone who alters it); only the first 16 bytes of the key count");
    return;
  }
  if (!d.extension) {
    Fail(kExitUsage,
         "--no-extension leaves out the key derivation and the authentication tags, which the "
         "header extension holds: add --legacy-key for the base format's key");
  }
  ArchiveDescription::KeyDerivation derivation;
  if (const auto text = c.Value("kdf-iterations")) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = strtoull(text->c_str(), &end, 10);
    if (text->empty() || *end != 0 || errno != 0 || (*text)[0] == '-' || n < kKdfMinIterations ||
        n > kKdfMaxIterations) {
      Fail(kExitUsage, "--kdf-iterations \"" + *text + "\": give a count from " +
                           std::to_string(kKdfMinIterations) + " to " +
                           std::to_string(kKdfMaxIterations));
    }
    derivation.iterations = static_cast<uint32_t>(n);
  }
  std::random_device random;
  for (size_t i = 0; i < derivation.salt.size(); i += 4) {
    const uint32_t word = random();
    for (size_t k = 0; k < 4; ++k) derivation.salt[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  d.keyDerivation = derivation;
}

// Walks every input in the order given. -C DIR: the inputs after it are
// taken relative to DIR, and a relative DIR relative to the one before it
// (as a shell's cd would go).
void WalkInputs(const ParsedCommand& c, Walker& walker) {
  std::string base;
  size_t operands = 0;
  for (const auto& [option, value] : c.sequence) {
    if (option == "directory") {
      base = JoinPath(base, value);
      host::FileInfo info;
      if (!host::Stat(base, true, &info)) FailSystem("create: cannot use -C", base);
      if (info.kind != host::Kind::kFolder) {
        host::SetNotAFolder();
        FailSystem("create: cannot use -C", base);
      }
    } else if (option.empty()) {
      walker.AddOperand(value, base, ++operands == c.operands.size());
    }
  }
}

// The options that shape the archive, beyond its files.
void TakeFormOptions(const ParsedCommand& c, Platform platform, ArchiveDescription& d) {
  d.createFolderTree = c.Has("empty-folders");
  d.dataForm = c.Has("unchunked") ? DataForm::kUnchunked : DataForm::kChunked;
  d.nameRules = NameRulesOf(platform);
  d.storeOnly = c.Has("store");
  d.extension = !c.Has("no-extension");
  // Windows files have no modes: there they are always left out.
  d.unixModes = !c.Has("no-modes") && !host::kWindowsHost;
  // The folders' modes go with the files', their times unless asked not to.
  for (FolderEntry& folder : d.folders) {
    if (!d.unixModes) folder.mode.reset();
    if (c.Has("no-folder-times")) folder.writeTime.reset();
  }
  if (d.extension) d.writer = std::string("qxpack ") + QXPACK_VERSION;
  d.threads = Jobs(c);
  TakeKeyForm(c, d);
}

void PrintSummary(const std::string& output, const ArchiveDescription& d, size_t files,
                  uint64_t bytes, const ArchiveLayout& layout) {
  const uint64_t packed = layout.size - layout.dataStart;
  std::string protection;
  if (d.key)
    protection += d.keyDerivation ? ", key-encrypted and authenticated" : ", key-encrypted";
  if (d.password) protection += ", with a password";
  printf("%s: %s in %s, %s packed to %s%s\n", output.c_str(),
         Counted(files, "file", "files").c_str(),
         Counted(d.folders.size(), "folder", "folders").c_str(), HumanSize(bytes).c_str(),
         HumanSize(packed).c_str(), protection.c_str());
}

}  // namespace

int RunCreate(const std::vector<std::string>& arguments, const Settings& settings) {
  const ParsedCommand c = ParseCommand("create", arguments, kCreateOptions);
  if (c.Has("help")) {
    fputs(HelpText("create").c_str(), stdout);
    return kExitOk;
  }
  const std::string output = CheckCommandLine(c);
  const bool quiet = c.Has("quiet");

  WalkOptions walk;
  walk.fixedTime = FixedTime(c);
  const Stub stub = LoadStub(c);
  CheckOutputReplaceable(output, stub);
  ArchiveDescription d;
  TakeSecrets(c, stub.platform, d);
  // -q: no warning from here on. Those about secrets, above, always show.
  if (quiet) SilenceWarnings();
  if (stub.platform == Platform::kWindows && !EndsInExe(output)) {
    Warn(output + " does not end in .exe; Windows runs it only under a name that does");
  }

  walk.followLinks = c.Has("follow-symlinks");
  walk.emptyFolders = c.Has("empty-folders");
  walk.platform = stub.platform;
  walk.exclude = c.All("exclude");
  walk.excludeVcs = c.Has("exclude-vcs");
  walk.output = output;
  WalkedFiles files(host::Utf8Path(host::FsPath(output).parent_path()), settings.listMemory);
  Walker walker(walk, files);
  WalkInputs(c, walker);
  walker.ReportLinksLeftOut(c.Has("verbose"));
  d.folders = std::move(walker.folders());
  d.fileList = &files;
  TakeFormOptions(c, stub.platform, d);

  ArchiveLayout layout;
  {
    Progress progress("packing", walker.totalBytes(), !quiet);
    d.progress = [&progress](uint64_t done) { progress.Update(done); };
    layout = WriteSelfExtractor(output, stub, d);
  }
  if (!quiet) {
    if (c.Has("verbose")) PrintPaths(d.folders, files);
    PrintSummary(output, d, files.size(), walker.totalBytes(), layout);
  }
  return kExitOk;
}

}  // namespace qxpack
