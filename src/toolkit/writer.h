// SPDX-License-Identifier: BSD-2-Clause
// The archive writer of the builder: turns a description of folders and files
// into the bytes of a complete archive (from its header on), and appends an
// archive to a stub with the trailer that locates it.
//
// Usage:
//
//   ArchiveDescription d;
//   d.folders = {{"docs"}, {"img", 0}};              // "docs", "docs/img"
//   d.files = {{"readme.txt", -1, textBytes},        // in the output root
//              {"logo.png", 1, pngBytes}};           // in "docs/img"
//   d.key = "secret";                                // optional
//   ArchiveImage image = BuildArchive(d);
//   std::vector<uint8_t> exe = AppendToStub(stubBytes, image);
//
// Files are written in the order given, and their data follows the
// catalogue in that order. Chunks are coded independently of each other, so
// file data may be coded on several threads (`threads`); the bytes are the
// same whatever the number of threads.
//
// WriteArchive writes the same bytes to an ArchiveSink (a file) as they are
// coded, holding only a window of chunks in memory, however large the files:
// the file table, whose coded size decides where the data starts, is written
// last into room kept in front of the data, and the data is then moved up to
// it. Nor does it hold anything per file: the files may come one by one
// from a FileList, and each file's record waits in the file table's room
// until the table is coded. What it holds is the name pool (each distinct
// name once, and an index of about 8 bytes per name) and the folder table.
//
// Every format limit is checked before anything is produced: a description
// the stub cannot read back exactly (too many folders or names, a name that
// is not one path component, a key or password the prompts cannot take,
// sizes or positions beyond what the records and the stub's seeks hold) is
// refused with std::invalid_argument (malformed input) or std::length_error
// (a limit exceeded). The same description always gives the same bytes.
//
// Not part of the stub: it uses the standard library and exceptions freely.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/extension.h"
#include "format/format.h"
#include "format/name_rule.h"

// How a file's data lies in the archive.
enum class DataForm : uint8_t {
  kDefault,    // (files only) the archive's form
  kChunked,    // a run of chunks, coded or stored chunk by chunk
  kUnchunked,  // the file's bytes as they are
};

// Reads one file's bytes in order, piece by piece.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads up to `size` bytes into `buffer`; returns how many, 0 only at the
  // file's end. Failures are thrown.
  virtual size_t Read(uint8_t* buffer, size_t size) = 0;
};

struct FolderEntry {
  // One path component: not empty, no '/' or '\\' byte, no zero byte, no
  // drive prefix (a second character ':'), not made of dots and blanks only
  // ("." and ".."), and not a device name (CON, NUL.txt, COM1, ...).
  std::string name;
  // Index of the parent in ArchiveDescription::folders, which must come
  // before this folder; -1 for a folder of the top level.
  int parent = -1;
  // The folder's identifier (not 0, unique); by default its index + 1.
  std::optional<uint16_t> folderId{};
  // Its Unix permission bits (st_mode & 07777) and last-write time (seconds
  // since 1970, UTC), kept in the header extension where any folder has
  // either (and the extension is written): the stubs give them back to the
  // folders they extract.
  std::optional<uint16_t> mode{};
  std::optional<uint32_t> writeTime{};
};

struct FileEntry {
  std::string name;  // one path component, as for folders
  // Index of the file's folder in ArchiveDescription::folders; -1 for the
  // output root.
  int folder = -1;
  std::vector<uint8_t> data{};
  // When set, gives the file's bytes in place of `data`. It is called once,
  // on the thread that runs BuildArchive, when the file's turn to be coded
  // comes, and the bytes are dropped once they are coded: a caller that
  // loads files this way holds a few of them in memory at a time, not all.
  std::function<std::vector<uint8_t>()> load{};
  // When set, opens the file to be read piece by piece, in place of `data`
  // and `load`: called once, on the thread that runs the writer, when the
  // file's turn comes; the reader is read to its end and then dropped. Only
  // the window of chunks being coded is held in memory.
  std::function<std::unique_ptr<FileReader>()> open{};
  uint16_t attributes = kAttributeArchive;
  // Seconds since 1970 (UTC). kTimeAbsent in accessTime or createTime stands
  // for "take writeTime".
  uint32_t writeTime = 0;
  uint32_t accessTime = kTimeAbsent;
  uint32_t createTime = kTimeAbsent;
  // Unix permission bits (st_mode & 07777), kept in the header extension.
  uint16_t mode = 0644;
  DataForm form = DataForm::kDefault;
  // The record's method field as written. Its bits 8-15 choose the form
  // (nonzero: chunked) and must agree with `form` unless that is kDefault.
  // By default kMethodChunked for chunked data and 0 otherwise.
  std::optional<uint32_t> method{};
  uint32_t reserved = 0;
};

// The files of an archive given one by one, in table order, for a caller
// that does not hold them all as FileEntry. The writer goes through them
// up to three times: to check them and gather their names, for their modes
// (with the header extension), and for their data.
class FileList {
 public:
  virtual ~FileList() = default;
  virtual size_t size() const = 0;
  // The next call of Next gives the first file.
  virtual void Rewind() = 0;
  // The next file. It stays valid until the next call of Next or Rewind; its
  // `open` or `load` is called, if at all, before that.
  virtual const FileEntry& Next() = 0;
};

struct ArchiveDescription {
  std::vector<FolderEntry> folders{};
  std::vector<FileEntry> files{};  // written to the file table in this order
  // When set, gives the files in place of `files` (which must then be
  // empty); not owned.
  FileList* fileList = nullptr;

  // Key text (1 to 16 bytes, no line end): encrypts the name pool and the
  // file data. Only 16 bytes can be typed at the key prompt, so a longer key
  // is refused rather than cut.
  std::optional<std::string> key{};
  // With a key: the salted, slow key derivation (PBKDF2-HMAC-SHA256, header
  // extension tag 5) in place of MD5 of the key text, and authentication
  // tags (tag 6) over the header, the catalogue and each file's data. The
  // key text may then have up to 64 bytes. Needs the extension. Unset: the
  // base format's key, which readers of the base format know.
  struct KeyDerivation {
    uint32_t iterations = kKdfDefaultIterations;  // 1 to kKdfMaxIterations
    std::array<uint8_t, kKdfSaltSize> salt{};     // random, one per archive
  };
  std::optional<KeyDerivation> keyDerivation{};
  // Password text (0 to 64 bytes, no zero byte or line end) asked for after
  // the key.
  std::optional<std::string> password{};
  // Create every folder of the tree before the first file, also folders that
  // hold no file.
  bool createFolderTree = false;
  DataForm dataForm = DataForm::kChunked;  // for files that say kDefault

  // The header extension in the header region: a CRC-32 of the catalogue
  // and of each file's data as stored, and each file's mode. false: the base
  // format alone, byte for byte as without the extension.
  bool extension = true;
  // With the extension: each file's Unix mode (tag 3). false leaves the
  // tag out; the Linux stub then gives every file the default mode.
  bool unixModes = true;
  // With the extension: the program and version that writes the archive
  // (printable ASCII, 1 to 64 bytes; empty: not recorded).
  std::string writer{};
  // Zero bytes added to the header region (behind the extension); the stub
  // skips them.
  uint32_t extraHeaderBytes = 0;
  // Largest number of plain bytes per chunk (1 to 32768) in every run.
  uint32_t chunkSize = kChunkMaxSize;
  // Store every chunk instead of coding it.
  bool storeOnly = false;
  // Largest decoded size of a name-pool entry (1 to 65535). Entries are also
  // kept small enough that their framed size fits its 16-bit field.
  uint32_t poolEntryLimit = kMaxPoolEntryBytes;
  // The system whose names the archive may hold: Windows rules (the
  // default) refuse dots-and-blanks components and device names as well.
  NameRules nameRules = kWindowsNames;

  // Threads that code file data; 0 takes one per processor. The archive's
  // bytes do not depend on it.
  unsigned threads = 1;
  // Chunks read and coded ahead of the output at most; 0 takes 16 per
  // thread, up to 256. The archive's bytes do not depend on it.
  unsigned window = 0;
  // Called on the thread that runs BuildArchive while file data is coded,
  // with the number of file bytes handled so far (at most the sum of the
  // files' sizes).
  std::function<void(uint64_t)> progress{};
};

// Where one chunk lies within its run.
struct ChunkLayout {
  uint32_t offset;     // of its chunk word, from the run's first byte (before encryption)
  uint32_t length;     // data bytes after the word, 1..32768
  uint32_t plainSize;  // bytes it decodes to
  bool stored;
};

// Where a run of chunks, or the bytes of an unchunked file, lie.
struct RunLayout {
  uint32_t offset = 0;      // from the archive's start
  uint32_t framedSize = 0;  // chunked: sum of 2 + length; unchunked: the plain bytes
  uint32_t sealedSize = 0;  // bytes in the archive: framedSize, or RoundUp16 of it when encrypted
  bool encrypted = false;
  std::vector<ChunkLayout> chunks;  // empty for unchunked data
};

struct PoolEntryLayout {
  uint32_t offset;  // of its decodedSize word
  uint16_t decodedSize;
  RunLayout run;  // run.framedSize is the entry's framedSize field
};

// Where the header extension and its records' contents lie (0: absent).
struct ExtensionLayout {
  uint32_t offset = 0;          // the magic; 0 when the archive has no extension
  uint32_t size = 0;            // magic, bodyLength and the records
  uint32_t catalogueCheck = 0;  // tag 1: catalogueLength, CRC-32
  uint32_t dataChecks = 0;      // tag 2: a CRC-32 per file
  uint32_t unixModes = 0;       // tag 3: a u16 per file
  uint32_t writer = 0;          // tag 4
  uint32_t folderMarks = 0;     // tag 7: a u32 time and a u16 mode per folder
  uint32_t keyDerivation = 0;   // tag 5
  uint32_t authentication = 0;  // tag 6: the catalogue's tag, then one per file
};

// Positions are counted from the archive's start; in a self-extracting file
// add the stub's length (the archive's base).
struct ArchiveLayout {
  ArchiveHeader header{};
  uint32_t keyCheckOffset = 0;  // 0 when the archive has no key
  ExtensionLayout extension;
  uint32_t poolOffset = 0;  // the poolCount word: the catalogue's start (headerLength)
  std::vector<PoolEntryLayout> poolEntries;
  uint32_t passwordOffset = 0;     // the blockLength word; 0 when there is no password
  RunLayout passwordChunk;         // one chunk
  uint32_t folderTableOffset = 0;  // the folderCount word
  RunLayout folderRun;             // after folderCount and spareWord; empty without folders
  uint32_t fileTableOffset = 0;    // the fileCount word
  RunLayout fileRun;               // after fileCount and framedTotal
  uint32_t catalogueEnd = 0;       // first byte after the file table's run
  uint32_t dataStart = 0;          // first byte of file data (zero bytes between)
  uint32_t size = 0;               // the whole archive
  // Where the data of the last file that has data starts; 0 when none has.
  uint32_t lastDataOffset = 0;

  // Folder table in table order (pre-order of the tree), and for each
  // description index its index in the table.
  std::vector<FolderRecord> folders;
  std::vector<uint16_t> folderTableIndex;
  // File records as written (table order = description order), and where
  // each file's data lies (sealedSize 0 for a file without data). Only
  // BuildArchive fills them in.
  std::vector<FileRecord> files;
  std::vector<RunLayout> fileData;
};

struct ArchiveImage {
  std::vector<uint8_t> bytes;  // from the archive header on
  ArchiveLayout layout;
};

// Where WriteArchive puts an archive. Positions count from the archive's
// first byte. Failures are thrown.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  // Adds bytes at the end.
  virtual void Append(const uint8_t* data, size_t size) = 0;
  // Writes over bytes that were added before, from `position` on.
  virtual void WriteAt(uint64_t position, const uint8_t* data, size_t size) = 0;
  // Moves the bytes from `from` to the end down to `to` (at most `from`);
  // the archive then ends behind them.
  virtual void MoveEnd(uint64_t from, uint64_t to) = 0;
  // Reads back bytes that were added or written before. The writer keeps
  // the file records in the file table's room until it codes the table, and
  // calls this only for an archive with files; a sink that cannot read
  // back refuses (std::logic_error).
  virtual void ReadAt(uint64_t position, uint8_t* data, size_t size);
};

// Writes the archive that `description` describes, in memory.
ArchiveImage BuildArchive(const ArchiveDescription& description);

// Writes the same archive to `sink` as its data is coded, and returns its
// layout without the parts that grow with the number of files (`files` and
// `fileData` stay empty). On a failure the sink holds part of an archive,
// which the caller discards.
ArchiveLayout WriteArchive(const ArchiveDescription& description, ArchiveSink& sink);

// Computes the extension's checks (tags 1 and 2) anew from the bytes and the
// layout, after they were changed in place: what anyone who alters an
// archive can do, since the checks catch damage, not intent (the
// authentication tags, which need the key, stay as they were). Nothing
// happens to an archive without the extension.
void RefreshChecks(ArchiveImage& image);

// The self-extracting file: the stub, the archive, and the 4-byte trailer
// holding the stub's length. The stub's seeks are signed 32-bit: refuses
// (std::length_error) a stub of 2 GiB or more and an archive whose file data
// would start beyond that in the joined file. With `alignForSigning` (for a
// Windows stub), zero bytes before the trailer make the file's length a
// multiple of 8 (see SigningPadding).
std::vector<uint8_t> AppendToStub(std::span<const uint8_t> stub, const ArchiveImage& archive,
                                  bool alignForSigning = false);

// The checks of AppendToStub alone, for callers that write the joined file
// piece by piece: the stub, archive.bytes, the padding, then the trailer
// below. Also refuses a joined file of 4 GiB or more, whose end the stub
// cannot seek to.
void CheckAppendToStub(uint64_t stubSize, const ArchiveImage& archive);
// The same for an archive that WriteArchive wrote.
void CheckAppendToStub(uint64_t stubSize, const ArchiveLayout& archive);

// The zero bytes to put between the archive and the trailer of a Windows
// self-extracting file whose stub and archive take `stubAndArchive` bytes,
// so that the whole file's length is a multiple of 8. Signing puts its
// certificate table at such a boundary: without them it would pad between
// trailer and table, and the stub would no longer find its trailer.
uint32_t SigningPadding(uint64_t stubAndArchive);

// The 4 bytes that end a self-extracting file whose stub has `stubSize` bytes.
std::array<uint8_t, kTrailerSize> SelfExtractorTrailer(uint64_t stubSize);
