// SPDX-License-Identifier: BSD-2-Clause
#include "archive_file.h"

#include <stdio.h>

#include "cipher/cipher.h"  // Wipe
#include "failure.h"
#include "secrets.h"

namespace qxpack {

FileSource::FileSource(const std::string& path) : path_(path) {
  file_ = host::OpenRead(path);
  if (!file_.valid()) FailSystem("cannot open", path);
  host::FileInfo info;
  if (!host::Info(file_, &info)) FailSystem("cannot read", path);
  // The size is taken once, here, and ReadAt relies on it.
  if (info.kind != host::Kind::kFile) Fail(kExitRefused, path + " is not a regular file");
  size_ = info.size;
}

void FileSource::ReadAt(uint64_t position, uint8_t* out, size_t size) const {
  for (size_t got = 0; got < size;) {
    size_t n = 0;
    if (!host::ReadAt(file_, position + got, out + got, size - got, &n)) {
      FailSystem("cannot read", path_);
    }
    // Short reads are continued, but a read of zero bytes before `size` are gathered means the
    // file ended early.
    if (n == 0) {
      Fail(kExitSystemError, "cannot read " + path_ + ": it shrank while it was read");
    }
    got += n;
  }
}

const std::vector<OptionDef> kSecretOptions = {
    {"key", 0, true},
    {"key-file", 0, true},
    {"password", 0, true},
    {"password-file", 0, true},
};

OpenedArchive::OpenedArchive() = default;
OpenedArchive::OpenedArchive(OpenedArchive&&) noexcept = default;
OpenedArchive::~OpenedArchive() = default;

namespace {

// Proves a secret: the one from the options, or up to three typed on the
// terminal.
template <typename Try>
void Prove(const ParsedCommand& c, const std::string& path, const char* option, const char* what,
           int wrongCode, Try attempt) {
  // A secret given as an option gets a single attempt with no retry, and it is wiped whether or
  // not it was right.
  if (std::optional<std::string> given = SecretFromOptions(c, option, what)) {
    const bool right = attempt(*given);
    Wipe(given->data(), given->size());
    if (!right) Fail(wrongCode, std::string("the ") + what + " is not correct");
    return;
  }
  for (int round = 0; round < 3; ++round) {
    std::optional<std::string> typed =
        AskOnTerminal(std::string("Enter the ") + what + " of " + path + ": ");
    // With no terminal, the command fails at once and points to the file option instead of
    // counting a wrong try.
    if (!typed) {
      Fail(wrongCode, path + " needs a " + what + " and there is no terminal to ask on: give --" +
                          option + "-file FILE");
    }
    const bool right = attempt(*typed);
    Wipe(typed->data(), typed->size());
    if (right) return;
    fprintf(stderr, "The %s is not correct.\n", what);
  }
  // Reached after three wrong typed attempts.
  Fail(wrongCode, std::string("the ") + what + " is not correct");
}

}  // namespace

OpenedArchive ReadArchive(const std::string& path) {
  OpenedArchive opened;
  opened.file = std::make_unique<FileSource>(path);
  // Files above 0xFFFFFFFF bytes are refused before any parsing.
  if (opened.file->size() > 0xFFFFFFFFull) {
    Fail(kExitBroken, path + " is 4 GiB or larger; no self-extracting file is");
  }
  try {
    opened.reader = std::make_unique<ArchiveReader>(*opened.file);
  } catch (const ArchiveBroken& e) {
    Fail(kExitBroken, path + ": " + e.what());
  }
  return opened;
}

OpenedArchive OpenArchive(const ParsedCommand& c, const std::string& path, bool windowsNames) {
  OpenedArchive opened = ReadArchive(path);
  // Set before Unlock so that ReadNames already judges the names by the Windows rules.
  if (windowsNames) opened.reader->UseWindowsNames();
  Unlock(c, path, opened);
  return opened;
}

void Unlock(const ParsedCommand& c, const std::string& path, OpenedArchive& opened) {
  try {
    ArchiveReader& reader = *opened.reader;
    // The key is proved before ReadNames and the password after it, and ReadTables runs last. Each
    // step needs the one before it, so this order must be kept.
    if (reader.keyEncrypted()) {
      Prove(c, path, "key", "key", kExitKeyWrong, [&](const std::string& key) {
        // The limit depends on whether the archive derives its key, and bytes beyond it are only
        // warned about, not refused.
        const size_t counted = reader.hasKeyDerivation() ? kMaxDerivedKeyText : kMaxKeyText;
        if (key.size() > counted) {
          Warn("only the first " + std::to_string(counted) + " bytes of a key count");
        }
        return reader.TryKey(key);
      });
    }
    reader.ReadNames();
    if (reader.hasPassword()) {
      Prove(c, path, "password", "password", kExitPasswordWrong,
            [&](const std::string& password) { return reader.TryPassword(password); });
    }
    reader.ReadTables();
  } catch (const ArchiveBroken& e) {
    Fail(kExitBroken, path + ": " + e.what());
  }
}

}  // namespace qxpack
