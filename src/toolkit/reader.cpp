// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/reader.h"

#include <string.h>

#include <algorithm>

#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "codec/fldc4_model.h"
#include "format/chunk_run.h"
#include "format/name_rule.h"
#include "format/signed_file.h"
#include "toolkit/crc.h"
#include "toolkit/reader_io.h"
#include "toolkit/reader_names.h"

namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;

// How many decoded name-pool entries the reader keeps at a time.
constexpr size_t kPoolCacheSize = 16;
// How many name references the reader remembers as checked; past it, it
// starts again (a name checked twice costs time, never a wrong answer).
constexpr size_t kMostCheckedNames = size_t{1} << 20;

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
      uint8_t stub[kHeaderPageSize];
      const size_t n = std::min<size_t>(base, sizeof stub);
      ReadAt(0, stub, n);
      rules_ = StubNameRules(stub, n);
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

FolderMark ArchiveReader::FolderMarkOf(uint32_t tableIndex) const {
  const ExtensionRecord& r = Record(kTagFolderMarks);
  if ((uint64_t{tableIndex} + 1) * kFolderMarkSize > r.length) return FolderMark{};
  return FolderMarkAt(extension_, tableIndex);
}

uint64_t ArchiveReader::SealedSize(const FileRecord& r) const {
  return StoredDataSize(r, keyEncrypted());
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

void ArchiveReader::DecodePoolEntry(uint32_t index, std::vector<uint8_t>* out) const {
  const PoolEntry& e = pool_[index];
  const std::string what = "name-pool entry " + std::to_string(index);
  out->clear();
  out->reserve(e.decodedSize);
  const auto append = [out](const uint8_t* bytes, size_t n) {
    out->insert(out->end(), bytes, bytes + n);
  };
  Cursor at(file_, e.at, end_);
  if (!keyEncrypted()) {
    ReadRunBySize(at, e.decodedSize, what, append);
    return;
  }
  // One encrypted run, read whole, parsed within its framed size.
  const size_t cipherSize = static_cast<size_t>(SealedRunSize(e.framedSize));
  const uint8_t* cipher = at.Take(cipherSize, what);
  const std::array<uint8_t, 16> chain = RunChainVector();
  std::vector<uint8_t> plain(cipherSize);
  DecryptRange(cipher, 0, cipherSize, chain.data(), schedule_, plain.data());
  ChunkRun run;
  ChunkRunBySize(&run, e.decodedSize, e.framedSize);
  DecodeRun(
      run,
      [&](uint64_t offset, size_t n, const std::string& where) {
        if (offset + n > e.framedSize) Broken(where + " lies outside its run");
        return plain.data() + offset;
      },
      what, append);
}

const std::vector<uint8_t>& ArchiveReader::PoolBytes(uint32_t index) const {
  // The least recently used entry makes room: the names of a folder's
  // files and of the folders above them are used together.
  // (Reserved whole: a slot stays where it is while the cache fills.)
  poolCache_.reserve(kPoolCacheSize);
  PoolSlot* slot = nullptr;
  for (PoolSlot& s : poolCache_) {
    if (s.index == index) {
      s.used = ++poolUses_;
      return s.bytes;
    }
    if (!slot || s.used < slot->used) slot = &s;
  }
  if (poolCache_.size() < kPoolCacheSize) slot = &poolCache_.emplace_back();
  slot->index = UINT32_MAX;
  DecodePoolEntry(index, &slot->bytes);
  slot->index = index;
  slot->used = ++poolUses_;
  return slot->bytes;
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
    PoolEntry e{};
    e.decodedSize = at.U16(what);
    e.framedSize = at.U16(what);
    e.at = at.position();
    pool_.push_back(e);
    // Every entry is decoded once here, so that a broken one is found
    // before anything is asked; names are decoded again when needed.
    if (keyEncrypted()) {
      at.Take(SealedRunSize(e.framedSize), what);
      std::vector<uint8_t> bytes;
      DecodePoolEntry(i, &bytes);
    } else {
      ReadRunBySize(at, e.decodedSize, what, [](const uint8_t*, size_t) {});
    }
    decoded += e.decodedSize;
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

std::string_view ArchiveReader::NameAt(uint32_t ref,
                                       const std::function<std::string()>& what) const {
  const uint32_t entry = NameRefEntry(ref);
  const uint32_t offset = NameRefOffset(ref);
  if (entry >= pool_.size() || offset >= pool_[entry].decodedSize) {
    Broken(what() + ": its name lies outside the name pool");
  }
  const std::vector<uint8_t>& bytes = PoolBytes(entry);
  // No name is longer than the longest path: the end is looked for no
  // further.
  const size_t within = std::min<size_t>(bytes.size() - offset, LongestPath(rules_) + 1);
  const void* zero = memchr(bytes.data() + offset, 0, within);
  if (!zero) {
    Broken(what() + (within == bytes.size() - offset
                         ? ": its name has no end in its pool entry"
                         : ": its name is longer than any path the stub writes"));
  }
  const char* name = reinterpret_cast<const char*>(bytes.data()) + offset;
  return {name, static_cast<size_t>(static_cast<const char*>(zero) - name)};
}

void ArchiveReader::WalkFolders(const std::vector<uint8_t>& table, KeySet& paths) {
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
    const std::string_view name = NameAt(folder.record.name, [&] { return what; });
    if (const char* problem = NameProblem(name, rules_)) {
      Broken(what + ": its name " + Quoted(name) + " " + problem);
    }
    // Each folder's path is measured once, from its parent's: a chain of
    // folders is refused where it passes the longest path, not built.
    const uint32_t length = TargetLength(name, rules_);
    folder.pathLength = step.parent < 0
                            ? length
                            : folders_[static_cast<size_t>(step.parent)].pathLength + 1 + length;
    if (folder.pathLength > LongestPath(rules_)) {
      Broken(what + ": its path is longer than the " + std::to_string(LongestPath(rules_)) +
             " the stub writes below its folder");
    }
    if (rules_ == kWindowsNames && !paths.Insert(WindowsPathKey(step.parent, name))) {
      Broken(what + ": its name " + Quoted(name) +
             " is another folder's of its folder to Windows (letters' case aside)");
    }
    folders_.push_back(folder);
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
      ReadRunBySize(at, decodedSize, what, [](const uint8_t*, size_t) {});
    }
    decoded += decodedSize;
    CheckNamePoolSoFar(decoded, start, at.position());
  }
  if (hasPassword()) {
    const std::string what = "the password block";
    at.Take(at.U16(what), what);
  }
}

void ArchiveReader::ForEachRecord(
    const std::function<void(uint32_t index, const FileRecord&)>& visit) const {
  Cursor at(file_, catalogue_, end_);
  SkipNames(at);
  ReadFolderTable(at);
  uint32_t index = 0;
  ReadFileTable(at, [&](const uint8_t* bytes, size_t count) {
    for (size_t k = 0; k < count; ++k) visit(index++, ParseFileRecord(bytes + k * kFileRecordSize));
  });
}

std::vector<uint8_t> ArchiveReader::ReadFolderTable(Cursor& at) const {
  const uint16_t folderCount = at.U16("the folder table's count");
  if (!ExtensionFitsFolders(extension_, folderCount)) {
    Broken("the header extension does not hold one time and mode for each of the " +
           std::to_string(folderCount) + " folder records");
  }
  if (folderCount == 0) return {};
  at.U16("the folder table's spare word");
  std::vector<uint8_t> table;
  table.reserve(uint32_t{folderCount} * kFolderRecordSize);
  ReadRunBySize(
      at, uint32_t{folderCount} * kFolderRecordSize, "the folder table",
      [&](const uint8_t* bytes, size_t n) { table.insert(table.end(), bytes, bytes + n); });
  return table;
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
  // The table is handed on as its chunks decode, never the whole decoded
  // table at once; each file's data must lie behind the data before it.
  ChunkRun run;
  ChunkRunByFramed(&run, framedTotal, static_cast<uint32_t>(size));
  if (framedTotal != 0) {
    std::vector<uint8_t> records(kChunkMaxSize + kFileRecordSize);
    size_t carried = 0;  // bytes of a record cut by the chunk before
    uint32_t index = 0;
    uint64_t dataEnd = 0;
    DecodeRun(
        run, [&](uint64_t, size_t n, const std::string& where) { return at.Take(n, where); }, what,
        [&](const uint8_t* bytes, size_t n) {
          memcpy(records.data() + carried, bytes, n);
          const size_t whole = (carried + n) / kFileRecordSize;
          for (size_t k = 0; k < whole; ++k, ++index) {
            const FileRecord r = ParseFileRecord(records.data() + k * kFileRecordSize);
            if (r.packedSize == 0) continue;
            if (r.dataOffset < dataEnd) {
              Broken("file record " + std::to_string(index) +
                     ": its data begins before the data of the files before it ends (data that "
                     "overlaps)");
            }
            dataEnd = uint64_t{r.dataOffset} + SealedSize(r);
          }
          take(records.data(), whole);
          carried = carried + n - whole * kFileRecordSize;
          memmove(records.data(), records.data() + whole * kFileRecordSize, carried);
        });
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
  if (tablesRead_) return;
  Cursor at(file_, position_, end_);
  // Under the Windows rules: every path of a folder or a file as Windows
  // compares them.
  KeySet paths;
  WalkFolders(ReadFolderTable(at), paths);
  folderById_.assign(0x10000, -1);
  for (size_t i = 0; i < folders_.size(); ++i) {
    int& first = folderById_[folders_[i].record.folderId];
    if (first < 0) first = static_cast<int>(i);
  }
  fileTable_ = at.position();
  // Every record checked once: names by their reference, paths by their
  // length, and under the Windows rules every path against the others.
  KeySet checked;
  ReadFileTable(at, [&](const uint8_t* records, size_t count) {
    for (size_t k = 0; k < count; ++k) {
      const FileRecord r = ParseFileRecord(records + k * kFileRecordSize);
      const size_t index = fileCount_++;
      auto what = [index] { return "file record " + std::to_string(index); };
      const std::string_view name = NameAt(r.name, what);
      if (checked.Insert(uint64_t{r.name} + 1)) {
        if (const char* problem = NameProblem(name, rules_)) {
          Broken(what() + ": its name " + Quoted(name) + " " + problem);
        }
        if (checked.size() > kMostCheckedNames) checked.Clear();
      }
      int folder = -1;
      if (r.folderId != 0) {
        folder = folderById_[r.folderId];
        if (folder < 0) {
          Broken(what() + " (" + Quoted(name) + ") names folder " + std::to_string(r.folderId) +
                 ", which the folder tree does not hold");
        }
      }
      const uint64_t length =
          (folder < 0 ? 0 : folders_[static_cast<size_t>(folder)].pathLength + 1) +
          TargetLength(name, rules_);
      if (length > LongestPath(rules_)) {
        Broken(what() + " (" + Quoted(name) + "): its path is longer than the " +
               std::to_string(LongestPath(rules_)) + " the stub writes below its folder");
      }
      if (rules_ == kWindowsNames && !paths.Insert(WindowsPathKey(folder, name))) {
        Broken(what() + ": the path " + Quoted(name) + " in its folder is another file's to " +
               "Windows (letters' case aside) or a folder's");
      }
      totalSize_ += r.originalSize;
    }
  });
  tablesRead_ = true;
}
