// SPDX-License-Identifier: BSD-2-Clause
// Opening a self-extracting file (or an archive alone) for list, test and
// extract: read where the reader asks, never whole, then unlocked with the
// key and the password, and its catalogue read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "host/host.h"
#include "toolkit/byte_source.h"
#include "toolkit/reader.h"

namespace qxpack {

// A regular file read where the reader asks. Its size is taken
// when it is opened; a file that no longer holds that many bytes fails the
// command (kExitSystemError).
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t size() const override { return size_; }
  void ReadAt(uint64_t position, uint8_t* out, size_t size) const override;

 private:
  std::string path_;
  host::File file_;
  uint64_t size_ = 0;
};

// An archive file open for reading.
struct OpenedArchive {
  std::unique_ptr<FileSource> file;
  std::unique_ptr<ArchiveReader> reader;  // reads `file`
  OpenedArchive();
  OpenedArchive(OpenedArchive&&) noexcept;
  ~OpenedArchive();
};

// Opens `path`, proves the key and the password (from the options, or asked
// for on the terminal, three tries each) and reads the catalogue. Fails with
// kExitKeyWrong, kExitPasswordWrong or kExitBroken: ReadArchive, then
// Unlock. `windowsNames`: the names are judged by the Windows rules
// whatever stub the file carries (extraction on Windows).
OpenedArchive OpenArchive(const ParsedCommand& c, const std::string& path,
                          bool windowsNames = false);

// Opens `path` and finds the archive in it; a malformed header extension or
// a catalogue that does not match its check fails with kExitBroken here,
// before anything is asked for.
OpenedArchive ReadArchive(const std::string& path);

// Proves the key and the password and reads the catalogue of an archive
// that ReadArchive opened.
void Unlock(const ParsedCommand& c, const std::string& path, OpenedArchive& opened);

// The options every reading command takes.
extern const std::vector<OptionDef> kSecretOptions;

}  // namespace qxpack
