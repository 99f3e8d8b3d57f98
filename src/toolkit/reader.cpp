// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/reader.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "codec/fldc4_model.h"
#include "format/chunk_run.h"
#include "format/name_rule.h"
#include "format/signed_file.h"
#include "toolkit/crc.h"
#include "toolkit/reader_io.h"

namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;

[[noreturn]] void Broken(const std::string& what) {
  throw ArchiveBroken(what);
}

std::string Quoted(std::string_view text) {
  return "\"" + EscapedText(text) + "\"";
}

const std::string kNoPath;

// Decodes one chunk's data into `out` (room for 32768 bytes); returns the
// decoded byte count.
size_t DecodeChunkOrBreak(CodecModel* model, const uint8_t* data, const ChunkWord& word,
                          uint8_t* out, const std::string& what) {
  uint16_t decoded = 0;
  if (DecodeBlock(model, data, out, word.length, &decoded, word.stored ? 1 : 0) != 0) {
    Broken(what + " does not decode");
  }
  return decoded;
}

// Bytes [offset, offset + size) of an encrypted run: AES-128 in CBC mode,
// one chain from `chainVector`. Every block decrypts on its own from its
// ciphertext and the block before it, so any range can be taken.
void DecryptRange(const uint8_t* cipher, uint64_t offset, size_t size, const uint8_t* chainVector,
                  const KeySchedule& schedule, uint8_t* out) {
  if (size == 0) return;
  const uint64_t first = offset / 16;
  const uint64_t last = (offset + size - 1) / 16;
  uint8_t chain[16];
  memcpy(chain, first == 0 ? chainVector : cipher + (first - 1) * 16, sizeof chain);
  uint8_t block[16];
  for (uint64_t b = first; b <= last; ++b) {
    uint32_t decrypted = 0;
    CbcDecrypt(cipher + b * 16, block, 16, &decrypted, &schedule, chain);
    const uint64_t from = std::max(offset, b * 16);
    const uint64_t to = std::min(offset + size, b * 16 + 16);
    memcpy(out + (from - offset), block + (from - b * 16), to - from);
  }
  Wipe(block, sizeof block);
}

// The name pool's entries read so far, from `start` to `at`, decoded to
// `decoded` bytes: no more than names pack to.
void CheckNamePoolSoFar(uint64_t decoded, uint64_t start, uint64_t at) {
  if (!DecodesHonestly(decoded, at - start, kNamePoolExpansion)) {
    Broken("the name pool decodes to " + std::to_string(decoded) + " bytes from " +
           std::to_string(at - start) + ", more than " + std::to_string(kNamePoolExpansion) +
           " times its bytes: more than names pack to");
  }
}

// The chaining vector every encrypted run starts from: MD5 of the check
// constant.
std::array<uint8_t, 16> RunChainVector() {
  std::array<uint8_t, 16> v;
  SeedChain(CheckConstant, sizeof CheckConstant, v.data());
  return v;
}

}  // namespace

ArchiveReader::ArchiveReader(const ByteSource& file)
    : file_(&file), model_(std::make_unique_for_overwrite<CodecModel>()) {
  Open();
}

ArchiveReader::ArchiveReader(std::span<const uint8_t> file)
    : owned_(std::make_unique<MemorySource>(file)),
      file_(owned_.get()),
      model_(std::make_unique_for_overwrite<CodecModel>()) {
  Open();
}

void ArchiveReader::ReadAt(uint64_t position, uint8_t* out, size_t count) const {
  file_->ReadAt(position, out, count);
}

bool ArchiveReader::MagicAt(uint64_t at, uint64_t end) const {
  if (at + kArchiveHeaderSize > end) return false;
  uint8_t magic[2];
  ReadAt(at + 4, magic, sizeof magic);
  return LoadU16(magic) == kArchiveMagic;
}

uint32_t ArchiveReader::CrcOf(uint64_t at, uint64_t size) const {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kReadAhead)));
  uint32_t crc = 0;
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size()));
    ReadAt(at + done, buffer.data(), n);
    crc = Crc32(buffer.data(), n, crc);
    done += n;
  }
  return crc;
}

// Sets base_ and end_: a self-extracting file's trailer gives the archive's
// start (behind a stub, so not 0), which the stub reaches with a signed
// 32-bit seek. A signed Windows program ends with its certificate table, and
// its own bytes, the trailer last, before that.
void ArchiveReader::FindArchive() {
  const uint64_t size = file_->size();
  uint64_t ownEnd = size;
  if (size <= kMaxU32) {
    uint8_t headers[kHeaderPageSize];
    const uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(size, kHeaderPageSize));
    ReadAt(0, headers, available);
    const uint32_t table = CertificateTableStart(headers, available, static_cast<uint32_t>(size));
    if (table != 0) {
      ownEnd = table;
      certificateTable_ = table;
    }
  }
  if (ownEnd >= kTrailerSize) {
    const uint64_t trailerAt = ownEnd - kTrailerSize;
    uint8_t trailer[kTrailerSize];
    ReadAt(trailerAt, trailer, sizeof trailer);
    const uint32_t base = LoadU32(trailer);
    if (base != 0 && base <= kMaxSeekPosition && MagicAt(base, trailerAt)) {
      selfExtracting_ = true;
      base_ = base;
      end_ = trailerAt;
      return;
    }
  }
  if (!MagicAt(0, size)) {
    Broken(
        "no archive found: the file neither ends with a trailer that points at an archive "
        "header nor begins with one");
  }
  base_ = 0;
  end_ = size;
}

void ArchiveReader::Open() {
  FindArchive();
  uint8_t fixedHeader[kArchiveHeaderSize];
  ReadAt(base_, fixedHeader, sizeof fixedHeader);
  header_ = ParseArchiveHeader(fixedHeader);
  if ((header_.flags & kFlagVersionMask) != kFlagVersion5) {
    Broken("the archive has format version " +
           std::to_string((header_.flags & kFlagVersionMask) >> 4) + "; only version 5 is known");
  }
  const uint32_t fixed = kArchiveHeaderSize + (keyEncrypted() ? kKeyCheckBlockSize : 0);
  if (keyEncrypted()) {
    Cursor at(file_, base_ + kArchiveHeaderSize, end_);
    memcpy(keyCheck_.data(), at.Take(kKeyCheckBlockSize, "the key-check block"),
           kKeyCheckBlockSize);
  }
  if (header_.headerLength < fixed) {
    Broken("the header length " + std::to_string(header_.headerLength) +
           " is shorter than the header itself (" + std::to_string(fixed) + ")");
  }
  catalogue_ = uint64_t{base_} + header_.headerLength;
  if (catalogue_ > end_) Broken("the header length points past the archive's end");
  position_ = catalogue_;
  ReadExtension(fixed);
}

void ArchiveReader::ReadExtension(uint32_t fixed) {
  const uint64_t extra = header_.headerLength - fixed;
  if (extra < kExtensionHeaderSize) return;
  uint8_t at[kExtensionHeaderSize];
  ReadAt(uint64_t{base_} + fixed, at, sizeof at);
  if (LoadU32(at) != kExtensionMagic) return;
  const uint32_t bodyLength = LoadU32(at + 4);
  if (bodyLength > extra - kExtensionHeaderSize) {
    Broken("the header extension's " + std::to_string(bodyLength) +
           " bytes of records do not fit the header region's " +
           std::to_string(extra - kExtensionHeaderSize));
  }
  // The records are read whole: the checks and modes of every file.
  extensionBody_.resize(bodyLength);
  ReadAt(uint64_t{base_} + fixed + kExtensionHeaderSize, extensionBody_.data(), bodyLength);
  if (!ParseExtensionBody(extensionBody_.data(), bodyLength, &extension_)) {
    Broken(
        "the header extension is malformed: a record runs past its end, has the wrong length "
        "or content for its tag, repeats a tag, or is one a reader must know and this one does "
        "not");
  }
  hasExtension_ = true;
  CheckAuthenticationRecords();
  // The catalogue as stored, before anything is asked for.
  if (const uint8_t* check = Record(kTagCatalogueCheck).content) {
    const uint32_t length = LoadU32(check);
    if (length > end_ - catalogue_) {
      Broken("the archive ends inside the catalogue (" + std::to_string(length) +
             " bytes by its check, " + std::to_string(end_ - catalogue_) +
             " there): it is cut short");
    }
    if (CrcOf(catalogue_, length) != LoadU32(check + 4)) {
      Broken("the catalogue does not match its check: the archive is damaged");
    }
  }
}

std::string ArchiveReader::writer() const {
  const ExtensionRecord& r = Record(kTagWriter);
  return r.content ? std::string(reinterpret_cast<const char*>(r.content), r.length) : "";
}

std::optional<uint16_t> ArchiveReader::UnixMode(size_t index) const {
  const ExtensionRecord& r = Record(kTagUnixModes);
  if (!r.content || (uint64_t{index} + 1) * kUnixModeSize > r.length) return std::nullopt;
  return LoadU16(r.content + index * kUnixModeSize);
}

uint64_t ArchiveReader::SealedSize(const FileRecord& r) const {
  if (r.packedSize == 0) return 0;
  const uint64_t plain = IsChunked(r) ? r.packedSize : r.originalSize;
  return keyEncrypted() ? SealedRunSize(plain) : plain;
}

bool ArchiveReader::DataMatchesCheck(size_t index, const FileRecord& r) const {
  const ExtensionRecord& checks = Record(kTagDataChecks);
  if (!checks.content) return true;
  if ((uint64_t{index} + 1) * kDataCheckSize > checks.length) return false;
  const uint32_t expected = LoadU32(checks.content + index * kDataCheckSize);
  const uint64_t stored = SealedSize(r);
  const uint64_t start = uint64_t{base_} + r.dataOffset;
  if (stored == 0) return expected == 0;
  if (start > end_ || stored > end_ - start) return false;
  return CrcOf(start, stored) == expected;
}

ArchiveReader::~ArchiveReader() {
  Wipe(&schedule_, sizeof schedule_);
  Wipe(password_.data(), password_.size());
}

bool ArchiveReader::TryKey(std::string_view key) {
  if (!keyEncrypted()) throw std::logic_error("the archive has no key");
  if (key.empty()) return false;
  // The key-check block is the check constant encrypted as one block under
  // the archive's AES key, chained from that key too.
  auto keys = std::make_unique<ArchiveKeys>(KeysOf(key));
  uint8_t chain[16];
  memcpy(chain, keys->aes.bytes, sizeof chain);
  KeySchedule schedule;
  AesSetDecryptKey(keys->aes.bytes, &schedule);
  uint8_t plain[kKeyCheckBlockSize];
  DecryptRange(keyCheck_.data(), 0, kKeyCheckBlockSize, chain, schedule, plain);
  const bool right = memcmp(plain, CheckConstant, sizeof plain) == 0;
  if (right) {
    schedule_ = schedule;
    keyOpened_ = true;
    keys_ = std::move(keys);
  }
  Wipe(plain, sizeof plain);
  Wipe(chain, sizeof chain);
  Wipe(&schedule, sizeof schedule);
  // The key is right: the header and catalogue must be as they were written.
  if (right) CheckCatalogueTag();
  return right;
}

std::vector<uint8_t> ArchiveReader::DecryptRun(std::span<const uint8_t> cipher) const {
  const std::array<uint8_t, 16> chain = RunChainVector();
  std::vector<uint8_t> plain(cipher.size());
  DecryptRange(cipher.data(), 0, cipher.size(), chain.data(), schedule_, plain.data());
  return plain;
}

std::vector<uint8_t> ArchiveReader::ReadRunBySize(Cursor& at, uint32_t size,
                                                  const std::string& what) const {
  std::vector<uint8_t> out;
  out.reserve(size);
  std::vector<uint8_t> scratch(kChunkMaxSize);
  ChunkRun run;
  ChunkRunBySize(&run, size, kChunkRunUnbounded);
  for (uint32_t chunk = 1; !ChunkRunEnded(&run); ++chunk) {
    const std::string where = what + ", chunk " + std::to_string(chunk);
    ChunkRunTakeWord(&run, at.Take(kChunkWordSize, where));  // no framed bound
    const ChunkWord word = run.word;
    const uint8_t* data = at.Take(word.length, where);
    ChunkRunTakeData(&run);
    const size_t n = DecodeChunkOrBreak(model_.get(), data, word, scratch.data(), where);
    if (ChunkRunDecoded(&run, static_cast<uint32_t>(n)) != kChunkReady) {
      Broken(what + " decodes to more than its " + std::to_string(size) + " bytes");
    }
    out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

std::vector<uint8_t> ArchiveReader::ParseRunBySize(std::span<const uint8_t> run, uint32_t size,
                                                   const std::string& what) {
  std::vector<uint8_t> out;
  out.reserve(size);
  std::vector<uint8_t> scratch(kChunkMaxSize);
  size_t position = 0;
  ChunkRun cursor;
  ChunkRunBySize(&cursor, size, run.size());
  for (uint32_t chunk = 1; !ChunkRunEnded(&cursor); ++chunk) {
    const std::string where = what + ", chunk " + std::to_string(chunk);
    size_t used;
    Chunk c;
    if (ChunkRunNext(&cursor, run.data() + position, run.size() - position, &used, &c) !=
        kChunkReady) {
      Broken(where + " lies outside its run");
    }
    position += used;
    const size_t n = DecodeChunkOrBreak(model_.get(), c.data, c.word, scratch.data(), where);
    if (ChunkRunDecoded(&cursor, static_cast<uint32_t>(n)) != kChunkReady) {
      Broken(what + " decodes to more than its " + std::to_string(size) + " bytes");
    }
    out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

void ArchiveReader::ReadNames() {
  if (keyEncrypted() && !keyOpened_) throw std::logic_error("the archive's key is needed first");
  if (namesRead_) return;
  Cursor at(file_, position_, end_);
  const uint16_t count = at.U16("the name pool's count");
  pool_.reserve(count);
  const uint64_t start = at.position();
  uint64_t decoded = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string what = "name-pool entry " + std::to_string(i);
    const uint16_t decodedSize = at.U16(what);
    const uint16_t framedSize = at.U16(what);
    if (!keyEncrypted()) {
      pool_.push_back(ReadRunBySize(at, decodedSize, what));
    } else {
      // One encrypted run, read whole, parsed within its framed size.
      const uint32_t cipherSize = static_cast<uint32_t>(SealedRunSize(framedSize));
      const uint8_t* cipher = at.Take(cipherSize, what);
      std::vector<uint8_t> plain = DecryptRun({cipher, cipherSize});
      pool_.push_back(
          ParseRunBySize(std::span<const uint8_t>(plain).first(framedSize), decodedSize, what));
    }
    decoded += decodedSize;
    CheckNamePoolSoFar(decoded, start, at.position());
  }
  if (hasPassword()) ReadPasswordBlock(at);
  position_ = at.position();
  namesRead_ = true;
}

void ArchiveReader::ReadPasswordBlock(Cursor& at) {
  const std::string what = "the password block";
  const uint16_t blockLength = at.U16(what);
  // One chunk, word included, that fits the stub's chunk buffer.
  if (blockLength <= kChunkWordSize || blockLength > kChunkMaxSize) {
    Broken(what + " has a length of " + std::to_string(blockLength));
  }
  const uint8_t* block = at.Take(blockLength, what);
  ChunkRun run;
  ChunkRunExact(&run, blockLength, kChunkRunUnbounded);
  size_t used;
  Chunk chunk;
  if (ChunkRunNext(&run, block, blockLength, &used, &chunk) != kChunkReady) {
    Broken(what + " holds a chunk longer than it");
  }
  std::vector<uint8_t> decoded(kChunkMaxSize);
  const size_t n = DecodeChunkOrBreak(model_.get(), chunk.data, chunk.word, decoded.data(), what);
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(decoded.data(), 0, n));
  if (!zero) Broken(what + " holds no text ended by a zero byte");
  password_.assign(reinterpret_cast<const char*>(decoded.data()),
                   static_cast<size_t>(zero - decoded.data()));
  Wipe(decoded.data(), decoded.size());
}

bool ArchiveReader::TryPassword(std::string_view password) {
  if (!namesRead_) throw std::logic_error("the names must be read first");
  if (!hasPassword()) throw std::logic_error("the archive has no password");
  // As at the stub's prompt: only the first 64 bytes typed are kept.
  const bool right = password.substr(0, kMaxPasswordText) == password_;
  if (right) passwordAccepted_ = true;
  return right;
}

const char* ArchiveReader::Name(uint32_t ref, const std::function<std::string()>& what) const {
  const uint32_t entry = NameRefEntry(ref);
  const uint32_t offset = NameRefOffset(ref);
  if (entry >= pool_.size() || offset >= pool_[entry].size()) {
    Broken(what() + ": its name lies outside the name pool");
  }
  const std::vector<uint8_t>& bytes = pool_[entry];
  const void* zero = memchr(bytes.data() + offset, 0, bytes.size() - offset);
  if (!zero) Broken(what() + ": its name has no end in its pool entry");
  const char* name = reinterpret_cast<const char*>(bytes.data()) + offset;
  // One path component that stays below the output folder wherever it is
  // written on this system: the stub's rule, no separator of either system
  // inside, no control byte.
  if (const char* problem = ComponentProblem(name, kPosixNames)) {
    Broken(what() + ": its name " + Quoted(name) + " " + problem);
  }
  return name;
}

void ArchiveReader::WalkFolders(const std::vector<uint8_t>& table) {
  const uint32_t count = static_cast<uint32_t>(table.size() / kFolderRecordSize);
  if (count == 0) return;
  std::vector<bool> visited(count, false);
  // Pre-order: a folder, its sub-folders, then its next sibling.
  struct Step {
    uint32_t index;
    int parent;
    uint32_t from;  // the record that links here (for messages)
  };
  std::vector<Step> stack = {{0, -1, 0}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const std::string what = "folder record " + std::to_string(step.index);
    if (step.index >= count) {
      Broken("folder record " + std::to_string(step.from) + " links to record " +
             std::to_string(step.index) + ", past the folder table");
    }
    if (visited[step.index]) Broken("the folder tree links to " + what + " twice (a loop)");
    visited[step.index] = true;
    ArchiveFolder folder;
    folder.record = ParseFolderRecord(table.data() + step.index * kFolderRecordSize);
    folder.tableIndex = step.index;
    folder.parent = step.parent;
    folder.name = Name(folder.record.name, [&] { return what; });
    folder.path = step.parent < 0
                      ? folder.name
                      : folders_[static_cast<size_t>(step.parent)].path + "/" + folder.name;
    folders_.push_back(std::move(folder));
    const FolderRecord& r = folders_.back().record;
    const int self = static_cast<int>(folders_.size() - 1);
    if (r.nextSibling != 0) stack.push_back({r.nextSibling, step.parent, step.index});
    if (r.firstChild != 0) stack.push_back({r.firstChild, self, step.index});
  }
}

void ArchiveReader::SkipNames(Cursor& at) const {
  const uint16_t count = at.U16("the name pool's count");
  const uint64_t start = at.position();
  uint64_t decoded = 0;  // as the entries claim: a keyed entry must decode to it
  for (uint32_t i = 0; i < count; ++i) {
    const std::string what = "name-pool entry " + std::to_string(i);
    const uint16_t decodedSize = at.U16(what);
    const uint16_t framedSize = at.U16(what);
    if (keyEncrypted()) {
      at.Take(SealedRunSize(framedSize), what);
    } else {
      ReadRunBySize(at, decodedSize, what);
    }
    decoded += decodedSize;
    CheckNamePoolSoFar(decoded, start, at.position());
  }
  if (hasPassword()) {
    const std::string what = "the password block";
    at.Take(at.U16(what), what);
  }
}

std::vector<FileRecord> ArchiveReader::ReadRecords() const {
  Cursor at(file_, catalogue_, end_);
  SkipNames(at);
  ReadFolderTable(at);
  std::vector<FileRecord> records;
  ReadFileTable(at, [&](const uint8_t* bytes, size_t count) {
    for (size_t k = 0; k < count; ++k) {
      records.push_back(ParseFileRecord(bytes + k * kFileRecordSize));
    }
  });
  return records;
}

std::vector<uint8_t> ArchiveReader::ReadFolderTable(Cursor& at) const {
  const uint16_t folderCount = at.U16("the folder table's count");
  if (folderCount == 0) return {};
  at.U16("the folder table's spare word");
  return ReadRunBySize(at, uint32_t{folderCount} * kFolderRecordSize, "the folder table");
}

void ArchiveReader::ReadFileTable(
    Cursor& at, const std::function<void(const uint8_t* records, size_t count)>& take) const {
  const std::string what = "the file table";
  const uint32_t fileCount = at.U32(what + "'s count");
  const uint32_t framedTotal = at.U32(what + "'s framed size");
  const uint64_t size = uint64_t{fileCount} * kFileRecordSize;
  if (size > kMaxU32) Broken(what + " holds more records than 32 bits can count");
  if (fileCount != 0) {
    // The run lies in what is left of the archive, and its chunks (3 bytes
    // or more each, the last one starting below framedTotal) must be able to
    // decode to the whole table.
    const uint64_t chunks = framedTotal == 0 ? 0 : (framedTotal - 1) / (kChunkWordSize + 1) + 1;
    if (framedTotal == 0 || framedTotal > at.left() || size > chunks * kChunkMaxSize) {
      Broken(what + "'s framed size " + std::to_string(framedTotal) + " cannot hold " +
             std::to_string(fileCount) + " records");
    }
    // Nor may the table claim more than file records pack to.
    if (!DecodesHonestly(size, framedTotal, kFileTableExpansion)) {
      Broken(what + " claims " + std::to_string(fileCount) + " records (" + std::to_string(size) +
             " bytes) in " + std::to_string(framedTotal) + " framed bytes, more than " +
             std::to_string(kFileTableExpansion) +
             " times its bytes: more than file records pack to");
    }
  }
  // The table is handed on as its chunks decode: never the whole decoded
  // table at once.
  ChunkRun run;
  ChunkRunByFramed(&run, framedTotal, static_cast<uint32_t>(size));
  if (framedTotal != 0) {
    std::vector<uint8_t> scratch(kChunkMaxSize + kFileRecordSize);
    size_t carried = 0;  // bytes of a record cut by the chunk before
    uint32_t chunk = 1;
    do {
      const std::string where = what + ", chunk " + std::to_string(chunk++);
      ChunkRunTakeWord(&run, at.Take(kChunkWordSize, where));  // no framed bound
      const ChunkWord word = run.word;
      const uint8_t* data = at.Take(word.length, where);
      ChunkRunTakeData(&run);
      const size_t n =
          DecodeChunkOrBreak(model_.get(), data, word, scratch.data() + carried, where);
      if (ChunkRunDecoded(&run, static_cast<uint32_t>(n)) != kChunkReady) {
        Broken(what + " decodes to more than its " + std::to_string(size) + " bytes");
      }
      const size_t whole = (carried + n) / kFileRecordSize;
      take(scratch.data(), whole);
      carried = carried + n - whole * kFileRecordSize;
      memmove(scratch.data(), scratch.data() + whole * kFileRecordSize, carried);
    } while (!ChunkRunEnded(&run));
  }
  const uint64_t decodedTotal = run.decoded;
  if (ChunkRunFinish(&run) != kChunkReady) {
    Broken(what + " decodes to " + std::to_string(decodedTotal) + " bytes, not the " +
           std::to_string(size) + " of its records");
  }
  if (!ExtensionFitsFiles(extension_, fileCount)) {
    Broken("the header extension does not hold one check and one mode for each of the " +
           std::to_string(fileCount) + " file records");
  }
}

void ArchiveReader::ReadTables() {
  if (!namesRead_) throw std::logic_error("the names must be read first");
  if (hasPassword() && !passwordAccepted_) throw std::logic_error("the password is needed first");
  if (!folders_.empty() || !files_.empty()) return;
  Cursor at(file_, position_, end_);
  WalkFolders(ReadFolderTable(at));
  std::vector<int> folderById(0x10000, -1);  // the first folder with each identifier
  for (size_t i = 0; i < folders_.size(); ++i) {
    int& first = folderById[folders_[i].record.folderId];
    if (first < 0) first = static_cast<int>(i);
  }
  ReadFileTable(at, [&](const uint8_t* records, size_t count) {
    AddFileRecords(records, count, static_cast<uint32_t>(files_.size()), folderById);
  });
}

void ArchiveReader::AddFileRecords(const uint8_t* records, size_t count, uint32_t first,
                                   const std::vector<int>& folderById) {
  uint32_t lastRef = 0;
  const char* lastName = nullptr;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t i = first + static_cast<uint32_t>(k);
    ArchiveEntry f;
    f.record = ParseFileRecord(records + k * kFileRecordSize);
    auto record = [i] { return "file record " + std::to_string(i); };
    // Records that share a name are checked once.
    if (!lastName || f.record.name != lastRef) {
      lastName = Name(f.record.name, record);
      lastRef = f.record.name;
    }
    f.name = lastName;
    f.folder = -1;
    if (f.record.folderId != 0) {
      f.folder = folderById[f.record.folderId];
      if (f.folder < 0) {
        Broken(record() + " (" + Quoted(f.name) + ") names folder " +
               std::to_string(f.record.folderId) + ", which the folder tree does not hold");
      }
    }
    f.sealedSize = static_cast<uint32_t>(std::min<uint64_t>(SealedSize(f.record), kMaxU32));
    files_.push_back(f);
  }
}

const std::string& ArchiveReader::FolderPathOf(const ArchiveEntry& f) const {
  return f.folder < 0 ? kNoPath : folders_[static_cast<size_t>(f.folder)].path;
}

std::string ArchiveReader::PathOf(const ArchiveEntry& f) const {
  const std::string& folder = FolderPathOf(f);
  return folder.empty() ? std::string(f.name) : folder + "/" + f.name;
}

void ArchiveReader::ReadData(size_t index,
                             const std::function<void(std::span<const uint8_t>)>& sink) const {
  const ArchiveEntry& f = files_.at(index);
  const FileRecord& r = f.record;
  if (r.packedSize == 0) return;  // no data: extracted empty
  const std::string what = "file " + Quoted(PathOf(f));
  const uint64_t start = uint64_t{base_} + r.dataOffset;
  if (start > kMaxSeekPosition) {
    Broken(what + ": its data lies beyond 2 GiB, where the stub cannot seek");
  }
  if (start > end_) Broken(what + ": its data lies past the archive's end");
  if (SealedSize(r) > end_ - start) Broken(what + ": its data runs past the archive's end");
  if (!DataMatchesCheck(index, r)) {
    Broken(what + ": its data does not match its check: the archive is damaged");
  }
  if (!DataMatchesTag(index, r)) {
    Broken(what + ": its data does not match its authentication tag: the archive was altered");
  }
  auto at = [&](uint64_t offset) { return "at byte " + std::to_string(start + offset); };
  const bool key = keyEncrypted();
  std::vector<uint8_t> scratch(kChunkMaxSize);

  if (!IsChunked(r)) {
    const uint64_t stored = key ? SealedRunSize(r.originalSize) : r.originalSize;
    if (start + stored > end_) Broken(what + ": its data runs past the archive's end");
    RunBytes bytes(*this, start, stored);
    for (uint64_t done = 0; done < r.originalSize;) {
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(kChunkMaxSize, r.originalSize - done));
      sink({bytes.At(done, n), n});
      done += n;
    }
    return;
  }

  // Chunked: chunks until exactly packedSize framed bytes are taken.
  const uint64_t available = end_ - start;
  if (key && SealedRunSize(r.packedSize) > available) {
    Broken(what + ": its data runs past the archive's end");
  }
  RunBytes run(*this, start,
               key ? SealedRunSize(r.packedSize) : std::min<uint64_t>(available, r.packedSize));
  ChunkRun cursor;
  ChunkRunExact(&cursor, r.packedSize, r.originalSize);
  for (uint32_t chunk = 1; !ChunkRunEnded(&cursor); ++chunk) {
    const uint64_t position = cursor.framed;
    const std::string where = what + ": chunk " + std::to_string(chunk) + " (" + at(position) + ")";
    if (ChunkRunRoom(&cursor) < kChunkWordSize) Broken(where + " is cut short by the packed size");
    if (!key && position + kChunkWordSize > available) {
      Broken(where + " runs past the archive's end");
    }
    if (ChunkRunTakeWord(&cursor, run.At(position, kChunkWordSize)) != kChunkReady) {
      Broken(where + " reaches beyond the file's packed size");
    }
    const ChunkWord word = cursor.word;
    const uint64_t dataAt = position + kChunkWordSize;
    if (!key && dataAt + word.length > available) Broken(where + " runs past the archive's end");
    const uint8_t* data = run.At(dataAt, word.length);
    ChunkRunTakeData(&cursor);
    const size_t n = DecodeChunkOrBreak(model_.get(), data, word, scratch.data(), where);
    if (ChunkRunDecoded(&cursor, static_cast<uint32_t>(n)) != kChunkReady) {
      Broken(where + " decodes past the file's size");
    }
    sink({scratch.data(), n});
  }
  if (ChunkRunFinish(&cursor) != kChunkReady) {
    Broken(what + ": its chunks decode to " + std::to_string(cursor.decoded) + " bytes, not " +
           std::to_string(r.originalSize));
  }
}
