// SPDX-License-Identifier: BSD-2-Clause
#include "archive_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cipher/cipher.h"  // Wipe
#include "failure.h"
#include "secrets.h"

namespace qxpack {

FileSource::FileSource(const std::string& path) : path_(path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) FailSystem("cannot open", path);
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    const int error = errno;
    close(fd_);
    errno = error;
    FailSystem("cannot read", path);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd_);
    Fail(kExitRefused, path + " is not a regular file");
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

FileSource::~FileSource() {
  close(fd_);
}

void FileSource::ReadAt(uint64_t position, uint8_t* out, size_t size) const {
  for (size_t got = 0; got < size;) {
    const ssize_t n = pread(fd_, out + got, size - got, static_cast<off_t>(position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailSystem("cannot read", path_);
    if (n == 0) {
      Fail(kExitSystemError, "cannot read " + path_ + ": it shrank while it was read");
    }
    got += static_cast<size_t>(n);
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
  if (std::optional<std::string> given = SecretFromOptions(c, option, what)) {
    const bool right = attempt(*given);
    Wipe(given->data(), given->size());
    if (!right) Fail(wrongCode, std::string("the ") + what + " is not correct");
    return;
  }
  for (int round = 0; round < 3; ++round) {
    std::optional<std::string> typed =
        AskOnTerminal(std::string("Enter the ") + what + " of " + path + ": ");
    if (!typed) {
      Fail(wrongCode, path + " needs a " + what + " and there is no terminal to ask on: give --" +
                          option + "-file FILE");
    }
    const bool right = attempt(*typed);
    Wipe(typed->data(), typed->size());
    if (right) return;
    fprintf(stderr, "The %s is not correct.\n", what);
  }
  Fail(wrongCode, std::string("the ") + what + " is not correct");
}

}  // namespace

OpenedArchive ReadArchive(const std::string& path) {
  OpenedArchive opened;
  opened.file = std::make_unique<FileSource>(path);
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

OpenedArchive OpenArchive(const ParsedCommand& c, const std::string& path) {
  OpenedArchive opened = ReadArchive(path);
  Unlock(c, path, opened);
  return opened;
}

void Unlock(const ParsedCommand& c, const std::string& path, OpenedArchive& opened) {
  try {
    ArchiveReader& reader = *opened.reader;
    if (reader.keyEncrypted()) {
      Prove(c, path, "key", "key", kExitKeyWrong, [&](const std::string& key) {
        if (key.size() > 16) Warn("only the first 16 bytes of a key count");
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
