// SPDX-License-Identifier: BSD-2-Clause
// The archive reader of the tools: reads an archive from a self-extracting
// file or from an archive on its own, through a ByteSource a window at a
// time (never the whole file in memory), with the same rules as the
// stub's loader and data streams and at least as strictly. Every count,
// offset and chunk is checked against what the bytes hold (and a name pool
// or file table against what real ones pack to: DecodesHonestly), nothing
// is read outside them, and whatever the stub would refuse is refused with
// ArchiveBroken and a message that says where. So are a few things the stub
// lets through: a name holding a path separator, a header length shorter
// than the header, a folder record reached twice, and a chunked file whose
// chunks decode to another size than its record gives.
//
// The header extension is read as the stub reads it: a malformed one, or a
// catalogue that does not match its check, is refused by the constructor,
// before any key is asked for; a file whose data does not match its check
// is refused by ReadData before a byte of it is handed out. The checks are
// over bytes as stored, so ForEachRecord and DataMatchesCheck work without the
// key and the password.
//
// Names are judged by the rules of the system whose stub the file carries
// (its PE or ELF header says which): a Windows stub's file is held to the
// Windows rules (no device names, no trailing dots or blanks, none of
// * ? < > | " :, well-formed UTF-8, no two names of one folder that Windows
// takes for the same, paths within the Windows stub's limit). An archive on
// its own, or with another stub, is held to the POSIX rules;
// UseWindowsNames applies the Windows rules whatever the stub (qxpack on
// Windows, which writes where they hold).
//
// Usage, in the order the archive demands:
//
//   ArchiveReader reader(source);             // finds the archive, checks its header
//   if (reader.keyEncrypted() && !reader.TryKey(key)) ...;     // wrong key
//   reader.ReadNames();                       // name pool and password block
//   if (reader.hasPassword() && !reader.TryPassword(pw)) ...;  // wrong password
//   reader.ReadTables();                      // folders, and every file record checked
//   reader.ForEachFile([&](const ArchiveEntry& f) {
//     reader.ReadData(f, [](std::span<const uint8_t> piece) { ... });
//   });
//
// Not part of the stub: it uses the standard library and exceptions, and
// decrypts and decodes with the cipher and codec primitives over state of its
// own: readers on different threads work independently. What it holds is
// bounded whatever the archive: the folder tree (at most 65535 records), an
// index of the name pool's entries (names are decoded when needed, through
// a small cache), and, while ReadTables checks the file table, a bounded
// set of the names already checked (and under the Windows rules one key per
// path, to find twins). The file table is read again as it is walked, and a
// file's data a chunk at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/aes.h"
#include "codec/fldc4.h"
#include "format/chunk_run.h"
#include "format/extension.h"
#include "format/format.h"
#include "format/name_rule.h"
#include "toolkit/archive_keys.h"
#include "toolkit/byte_source.h"
#include "toolkit/escaped_text.h"

class KeySet;

// The archive is broken: what() says what and where.
class ArchiveBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ArchiveFolder {
  FolderRecord record;
  uint32_t tableIndex;  // its index in the folder table
  int parent;           // index in ArchiveReader::folders(); -1 on the top level
  uint32_t pathLength;  // of its path from the output root, as the target counts
};

// One file, as ForEachFile hands it out.
struct ArchiveEntry {
  FileRecord record;
  uint32_t index;  // its place in the file table
  int folder;      // index in ArchiveReader::folders(); -1 for the output root
  std::string name;
  uint32_t sealedSize;  // bytes its data takes in the archive (0: none)
};

class ArchiveReader {
 public:
  // Finds the archive: where the last 4 bytes of `file` point (in a signed
  // Windows program, the 4 before its certificate table) when a valid header
  // lies there (a self-extracting file), else at the start of `file` (an
  // archive on its own). `file` must outlive the reader; what it throws when
  // it cannot be read passes through the reader's calls.
  explicit ArchiveReader(const ByteSource& file);
  // The same over bytes in memory, which must outlive the reader.
  explicit ArchiveReader(std::span<const uint8_t> file);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  uint64_t fileSize() const { return file_->size(); }  // the whole file's
  bool selfExtracting() const { return selfExtracting_; }
  uint32_t base() const { return base_; }  // the archive's first byte in the file
  // Where the certificate table of a signed Windows file begins; 0 unsigned.
  uint32_t certificateTable() const { return certificateTable_; }
  uint64_t end() const { return end_; }  // behind its last byte (before a trailer)
  const ArchiveHeader& header() const { return header_; }
  bool keyEncrypted() const { return (header_.flags & kFlagKeyEncrypted) != 0; }
  bool hasPassword() const { return (header_.flags & kFlagPassword) != 0; }
  bool createsFolderTree() const {
    return (header_.options1 & kOptions1FolderTree) && (header_.options2 & kOptions2FolderTree);
  }

  // The header extension: whether the archive has one, and its records.
  bool hasExtension() const { return hasExtension_; }
  bool hasCatalogueCheck() const { return Record(kTagCatalogueCheck).content != nullptr; }
  bool hasDataChecks() const { return Record(kTagDataChecks).content != nullptr; }
  bool hasUnixModes() const { return Record(kTagUnixModes).content != nullptr; }
  // The writer's name (tag 4) as it is stored; "" when not recorded.
  std::string writer() const;
  // Tag 3: the permission bits of file `index`, when the archive has them.
  std::optional<uint16_t> UnixMode(size_t index) const;
  // Tag 7: what was recorded of the last-write time and mode of the folder
  // at `tableIndex` in the folder table (nothing without tag 7).
  bool hasFolderMarks() const { return Record(kTagFolderMarks).content != nullptr; }
  FolderMark FolderMarkOf(uint32_t tableIndex) const;

  // Without the key or the password: hands `visit` the file records in
  // table order (with their index), read by stepping over the name pool and
  // the password block (whose names stay unread). Throws ArchiveBroken
  // where the tables are broken.
  void ForEachRecord(const std::function<void(uint32_t index, const FileRecord&)>& visit) const;

  // Tag 2: true when the bytes that the data of file `index` (with record
  // `record`) occupies in the archive match its check, or the archive has no
  // data checks. A file without data must have the check 0.
  bool DataMatchesCheck(size_t index, const FileRecord& record) const;

  // The bytes the data of `record` takes in the archive (0: none).
  uint64_t SealedSize(const FileRecord& record) const;

  // The key derivation (tag 5): whether the archive has one, and its
  // iteration count (0 without). With it the archive is authenticated (tag
  // 6): a catalogue that does not match its tag is refused by TryKey once
  // the key is right, and a file whose data does not match its tag by
  // ReadData before a byte of it is handed out.
  bool hasKeyDerivation() const { return Record(kTagKeyDerivation).content != nullptr; }
  uint32_t keyDerivationIterations() const;
  bool authenticated() const { return Record(kTagAuthentication).content != nullptr; }

  // Key-encrypted archives: true when `key` opens the archive (as at the
  // stub's prompt, only its first 16 bytes count, or 64 with the key
  // derivation; an empty key opens none). The reader keeps the key that
  // opened it. Throws ArchiveBroken when the key is right but the header or
  // the catalogue does not match its authentication tag.
  bool TryKey(std::string_view key);

  // After a right TryKey: true when the data of file `index` (with record
  // `record`) matches its authentication tag, or the archive has none.
  bool DataMatchesTag(size_t index, const FileRecord& record) const;

  // Reads the name pool and the password block. A key-encrypted archive
  // needs the right key first (std::logic_error otherwise).
  void ReadNames();

  // After ReadNames, for an archive with a password: true when `password`
  // is the archive's (compared byte for byte; as at the stub's prompt, only
  // its first 64 bytes count).
  bool TryPassword(std::string_view password);

  // Reads the folder table and walks the folder tree, then checks every
  // record of the file table: its name, its folder, its path's length, its
  // data's place behind the data before it and, under the Windows rules,
  // that no other path of the archive is the same to Windows. Needs
  // ReadNames and, where the archive carries a password, a right
  // TryPassword (std::logic_error otherwise).
  void ReadTables();

  // The rules names are judged by (see above); UseWindowsNames before
  // ReadTables makes them the Windows rules.
  NameRules nameRules() const { return rules_; }
  void UseWindowsNames() { rules_ = kWindowsNames; }

  // After ReadTables. Folders in tree order (pre-order from record 0; folders
  // the tree does not reach are left out).
  const std::vector<ArchiveFolder>& folders() const { return folders_; }
  // The file table's records, their count and the sum of their sizes.
  size_t fileCount() const { return fileCount_; }
  uint64_t totalSize() const { return totalSize_; }
  // Hands `visit` every file in table order, the file table read again.
  void ForEachFile(const std::function<void(const ArchiveEntry&)>& visit) const;
  // Every file at once: for archives known to be small (tests, a stub's
  // own archive).
  std::vector<ArchiveEntry> Files() const;
  // The name of folder `index` of folders(), and its path from the output
  // root, names joined by '/' ("" for -1, the root); the path of a file.
  std::string FolderName(int index) const;
  std::string FolderPath(int index) const;
  std::string PathOf(const ArchiveEntry& f) const;

  // Decodes the data of file `f`, handing the decoded bytes to `sink` in
  // order (a chunk, or up to 32768 bytes of unchunked data, at a time).
  // Throws ArchiveBroken naming the first piece that is broken; a chunked
  // file must decode to exactly its recorded size.
  void ReadData(const ArchiveEntry& f,
                const std::function<void(std::span<const uint8_t>)>& sink) const;

 private:
  class Cursor;
  class RunBytes;
  struct PoolEntry {
    uint64_t at;  // the file position of its run
    uint16_t decodedSize;
    uint16_t framedSize;
  };
  void Open();
  void FindArchive();
  void ReadAt(uint64_t position, uint8_t* out, size_t count) const;
  bool MagicAt(uint64_t at, uint64_t end) const;
  // The CRC-32 of `size` bytes of the file from `at` on (within the file).
  uint32_t CrcOf(uint64_t at, uint64_t size) const;
  void ReadPasswordBlock(Cursor& at);
  // The one loop over a run's chunks: `take(offset, n, where)` gives the
  // run's bytes [offset, offset + n) or throws; each chunk's decoded bytes
  // go to `sink`.
  // Chunks are named by their number, or with shownAt (the file position
  // of the run) by where they begin in the file.
  static constexpr uint64_t kNotShown = UINT64_MAX;
  template <typename Take, typename Sink>
  void DecodeRun(ChunkRun& run, Take&& take, const std::string& what, Sink&& sink,
                 uint64_t shownAt = kNotShown) const;
  // A run that ends by its decoded size, read from the file at `at`; the
  // decoded bytes go to `sink`.
  template <typename Sink>
  void ReadRunBySize(Cursor& at, uint32_t size, const std::string& what, Sink&& sink) const;
  // Name-pool entry `index`, decoded (through the cache).
  const std::vector<uint8_t>& PoolBytes(uint32_t index) const;
  void DecodePoolEntry(uint32_t index, std::vector<uint8_t>* out) const;
  // The name `ref` points at, as stored; throws when it lies outside the
  // pool, has no end within the longest path the target takes, or breaks
  // the target's rules.
  std::string_view NameAt(uint32_t ref, const std::function<std::string()>& what) const;
  void WalkFolders(const std::vector<uint8_t>& table, KeySet& paths);
  void ReadExtension(uint32_t fixed);
  // Tags 5 and 6 belong together, to a keyed archive with a catalogue check.
  void CheckAuthenticationRecords() const;
  ArchiveKeys KeysOf(std::string_view key) const;
  void CheckCatalogueTag() const;
  // Feeds `size` bytes of the file from `at` on to `tag`.
  void AddToTag(TagMaker& tag, uint64_t at, uint64_t size) const;
  const ExtensionRecord& Record(uint16_t tag) const { return extension_.records[tag]; }
  // Steps over the name pool and the password block, unread.
  void SkipNames(Cursor& at) const;
  // The folder table from `at` on, as bytes; then the file table, handed to
  // `take` in whole records as its chunks decode, with every size checked
  // and each file's data checked to lie behind the data before it.
  std::vector<uint8_t> ReadFolderTable(Cursor& at) const;
  void ReadFileTable(Cursor& at,
                     const std::function<void(const uint8_t* records, size_t count)>& take) const;

  std::unique_ptr<MemorySource> owned_;  // the source of a reader over bytes
  const ByteSource* file_;
  bool selfExtracting_ = false;
  uint32_t base_ = 0;
  uint32_t certificateTable_ = 0;
  uint64_t end_ = 0;
  ArchiveHeader header_{};
  bool hasExtension_ = false;
  std::vector<uint8_t> extensionBody_;
  HeaderExtension extension_{};  // records point into extensionBody_
  uint64_t catalogue_ = 0;       // position of the catalogue in the file
  uint64_t position_ = 0;        // where the next catalogue section begins
  std::array<uint8_t, kKeyCheckBlockSize> keyCheck_{};
  bool keyOpened_ = false;
  KeySchedule schedule_{};
  std::unique_ptr<ArchiveKeys> keys_;  // with the key derivation
  std::unique_ptr<CodecModel> model_;
  NameRules rules_ = kPosixNames;
  bool namesRead_ = false;
  std::string password_;
  bool passwordAccepted_ = false;
  std::vector<PoolEntry> pool_;
  // A few decoded pool entries, the least recently used replaced first.
  struct PoolSlot {
    uint32_t index = UINT32_MAX;
    uint64_t used = 0;
    std::vector<uint8_t> bytes;
  };
  mutable std::vector<PoolSlot> poolCache_;
  mutable uint64_t poolUses_ = 0;
  std::vector<ArchiveFolder> folders_;
  std::vector<int> folderById_;  // the first folder with each identifier
  bool tablesRead_ = false;
  uint64_t fileTable_ = 0;  // where the file table begins
  size_t fileCount_ = 0;
  uint64_t totalSize_ = 0;
};
