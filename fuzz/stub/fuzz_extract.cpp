// SPDX-License-Identifier: BSD-2-Clause
// The whole stub after its start: LoadCatalogue and ExtractAll over a
// self-extracting file made from the input (see fuzz_input.h), with the
// input's console script as standard input, extracting into a fresh folder
// on a memory file system.
//
// After every run:
//   - the result is one of the stub's result codes;
//   - nothing exists beside the output folder, and no call that creates,
//     changes or removes a file reached outside it (the platform layer
//     aborts at once when one would);
//   - no single allocation is larger than what the file's bytes can decode
//     to (MostDecodedFrom: 248 bytes per byte at most).
//
// The custom mutator rewrites the fields that the structure walk of
// archive_fields.h finds, with values near what the archive holds (counts
// one off, links to itself, names at an entry's end, chunk words one byte
// long or short), and now and then mutates the raw bytes or the script.
// After a mutation it mostly makes the header extension's CRCs match the
// archive again (refresh_checks.h), so that mutated archives get past the
// catalogue check.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/catalogue.h"
#include "archive/framing.h"
#include "archive/header.h"
#include "cipher/cipher.h"
#include "codec/fldc4.h"
#include "console/console.h"
#include "extract/extract.h"
#include "format/format.h"
#include "platform/platform.h"
#include "stub/archive_fields.h"
#include "stub/fuzz_input.h"
#include "stub/refresh_checks.h"
#include "stub/stub_run.h"
#include "support/locale.h"
#include "support/platform_hooks.h"
#include "toolkit/encryptor.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using qxfuzz::ArchiveFields;
using qxfuzz::Field;
using qxfuzz::FieldKind;
using qxfuzz::FuzzInput;

const qxfuzz::StubScratch* g_scratch = nullptr;
bool g_verbose = false;  // QX_FUZZ_VERBOSE set: each run's result on standard error

using qxfuzz::FailRun;

// Every entry of the base folder other than the output folder.
std::string Strays() {
  std::string found;
  DIR* dir = opendir(g_scratch->base.c_str());
  if (!dir) FailRun("cannot list", g_scratch->base);
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != "out") found += name + " ";
  }
  closedir(dir);
  return found;
}

// ---- mutator ------------------------------------------------------------------

class Mutator {
 public:
  explicit Mutator(unsigned seed) : rng_(seed) {}

  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  uint32_t Word() { return static_cast<uint32_t>(rng_()); }

  template <size_t N>
  uint32_t Pick(const uint32_t (&values)[N]) {
    return values[Below(N)];
  }
  uint32_t PickFrom(const std::vector<uint32_t>& values, uint32_t otherwise) {
    return values.empty() ? otherwise : values[Below(static_cast<uint32_t>(values.size()))];
  }

  // A value near `current`, or one of the edges of a field of `width` bytes.
  uint32_t Near(uint32_t current, uint8_t width) {
    const uint32_t max = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint32_t v;
    switch (Below(10)) {
      case 0:
        v = current + 1;
        break;
      case 1:
        v = current - 1;
        break;
      case 2:
        v = current + 1 + Below(64);
        break;
      case 3:
        v = current - 1 - Below(64);
        break;
      case 4:
        v = current * 2;
        break;
      case 5:
        v = current / 2;
        break;
      case 6:
        v = Pick({0u, 1u, 2u, 3u, 10u, 16u, 40u});
        break;
      case 7:
        v = Pick({max, max - 1, max / 2, max / 2 + 1});
        break;
      case 8:
        v = width == 4 ? Pick({0x7FFFFFFFu, 0x80000000u, 0x00010000u, 0x06666667u}) : Word();
        break;
      default:
        v = Word();
        break;
    }
    return v & max;
  }

  uint32_t Value(const Field& f, uint32_t current, const ArchiveFields& a, size_t archiveSize) {
    switch (f.kind) {
      case FieldKind::kFlags:
        if (OneIn(2)) return Pick({0x50u, 0x58u, 0xD0u, 0xD8u, 0x40u, 0x60u}) | Below(8);
        return current ^ (1u << Below(8));
      case FieldKind::kOptions:
        return OneIn(2) ? current ^ Pick({0x01u, 0x40u}) : Word() & 0xFF;
      case FieldKind::kHeaderLength:
        if (OneIn(3)) {
          return Pick({0u, 9u, 10u, 25u, 26u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu,
                       static_cast<uint32_t>(archiveSize)});
        }
        return Near(current, 4);
      case FieldKind::kChunkWord: {
        const uint32_t stored = current & 0x8000;
        const uint32_t length = current & 0x7FFF;
        switch (Below(4)) {
          case 0:
            return current ^ 0x8000;
          case 1:
            return stored | Pick({0u, 1u, 2u, 0x7FFFu});
          case 2:
            return stored | (Near(length, 2) & 0x7FFF);
          default:
            return Word() & 0xFFFF;
        }
      }
      case FieldKind::kNameByte:
        return Pick(
            {'.', '/', '\\', ':', 0u, 0x81u, 0x5Cu, ' ', 'A', 'C', 'O', 'N', '1', '*', 0xFFu});
      case FieldKind::kFolderId: {
        std::vector<uint32_t> ids(a.folderIds.begin(), a.folderIds.end());
        if (OneIn(2)) return PickFrom(ids, 1);
        return Near(current, 2);
      }
      case FieldKind::kFolderLink: {
        const uint32_t count = static_cast<uint32_t>(a.folderRecords.size());
        switch (Below(4)) {
          case 0:
            return Pick({0u, 1u, 0xFFFFu});
          case 1:
            return count == 0 ? 0 : Below(count);
          case 2:
            return count + Below(2);  // the end of the table, or past it
          default:
            return Near(current, 2);
        }
      }
      case FieldKind::kNameRef: {
        uint32_t entry = current >> 16;
        uint32_t offset = current & 0xFFFF;
        const uint32_t size = entry < a.entrySizes.size() ? a.entrySizes[entry] : 0;
        switch (Below(7)) {
          case 0:
            entry = a.poolCount + Below(2);
            break;
          case 1:
            entry = Near(entry, 2);
            break;
          case 2:
            offset = size;
            break;
          case 3:
            offset = size - 1;
            break;
          case 4:
            offset = Near(offset, 2);
            break;
          case 5:
            entry = Below(a.poolCount + 1);
            offset = Below(size + 1);
            break;
          default:
            return Word();
        }
        return MakeNameRef(entry & 0xFFFF, offset & 0xFFFF);
      }
      case FieldKind::kFileSize:
        if (OneIn(3)) return PickFrom(a.fileSizes, 0);
        if (OneIn(4)) return Pick({0u, 1u, 15u, 16u, 17u, 0xFFFFFFFFu, 0xFFFFFFF1u, 0x80000000u});
        return Near(current, 4);
      case FieldKind::kDataOffset:
        if (OneIn(3)) return PickFrom(a.dataOffsets, 0);
        if (OneIn(4)) {
          return Pick({0u, a.headerLength, static_cast<uint32_t>(archiveSize),
                       static_cast<uint32_t>(archiveSize) - 2, 0x7FFFFFFFu, 0xFFFFFFFFu});
        }
        return Near(current, 4);
      case FieldKind::kMethod:
        return Pick({0u, 0x100u, 0xFF00u, 0xFFu, 0xFFFF00FFu}) ^ (OneIn(4) ? Word() : 0);
      case FieldKind::kTime:
        return Pick(
            {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 1700000000u, current + 1, current - 1});
      case FieldKind::kAttributes:
        return Pick({0u, 1u, 2u, 4u, 0x10u, 0x20u, 0x80u, 0xFFFFu});
      case FieldKind::kCount:
      case FieldKind::kSize:
      default:
        return Near(current, f.width);
    }
  }

  // Copies one whole record over another of the same table (when both lie
  // in stored chunks): duplicate names, folders and data.
  bool CopyRecord(std::vector<uint8_t>& archive, const std::vector<qxfuzz::RecordPlace>& records) {
    if (records.size() < 2) return false;
    const auto& from = records[Below(static_cast<uint32_t>(records.size()))];
    const auto& to = records[Below(static_cast<uint32_t>(records.size()))];
    if (!from.whole || !to.whole) return false;
    for (size_t i = 0; i < from.at.size(); ++i) archive[to.at[i]] = archive[from.at[i]];
    return true;
  }

  // Chunked data of a key-encrypted archive, under the key the script types
  // first: decrypted, one chunk word (or a byte of the padding behind the
  // run) changed, and encrypted again, so that the windowed reader meets
  // words that lie within an intact chain.
  bool MutateKeyedData(std::vector<uint8_t>& archive, const ArchiveFields& a,
                       const std::string& script) {
    if (a.keyedRuns.empty() || archive.size() < kArchiveHeaderSize + kKeyCheckBlockSize) {
      return false;
    }
    // The first line of the script that opens the key-check block.
    std::string key;
    for (size_t from = 0; from < script.size() && key.empty();) {
      size_t end = script.find('\n', from);
      if (end == std::string::npos) end = script.size();
      std::string line = script.substr(from, std::min<size_t>(end - from, kMaxKeyText));
      from = end + 1;
      if (line.empty()) continue;
      uint8_t check[kKeyCheckBlockSize];
      MakeKeyCheckBlock(reinterpret_cast<const uint8_t*>(line.data()), line.size(), check);
      if (memcmp(check, archive.data() + kArchiveHeaderSize, kKeyCheckBlockSize) == 0) key = line;
    }
    if (key.empty()) return false;
    const auto [offset, packedSize] = a.keyedRuns[Below(static_cast<uint32_t>(a.keyedRuns.size()))];
    const uint32_t cipherSize = RoundUp16(packedSize);
    KeySchedule schedule;
    DeriveKeySchedule(reinterpret_cast<const uint8_t*>(key.data()), &schedule,
                      static_cast<int32_t>(key.size()));
    std::vector<uint8_t> plain(cipherSize);
    uint32_t decrypted = 0;
    uint8_t chain[16];
    SeedChain(CheckConstant, sizeof CheckConstant, chain);
    CbcDecrypt(archive.data() + offset, plain.data(), cipherSize, &decrypted, &schedule, chain);
    std::vector<uint32_t> words;
    for (uint32_t at = 0; at + kChunkWordSize <= packedSize && words.size() < 256;) {
      words.push_back(at);
      at += kChunkWordSize + ParseChunkWord(plain.data() + at).length;
    }
    if (!words.empty() && !OneIn(5)) {
      const uint32_t at = words[Below(static_cast<uint32_t>(words.size()))];
      const uint32_t current = (plain[at] << 8) | plain[at + 1];
      const uint32_t value =
          OneIn(2) ? current ^ 0x8000 : (current & 0x8000) | (Near(current & 0x7FFF, 2) & 0x7FFF);
      plain[at] = static_cast<uint8_t>(value >> 8);
      plain[at + 1] = static_cast<uint8_t>(value);
    } else if (cipherSize > packedSize) {
      plain[packedSize + Below(cipherSize - packedSize)] = static_cast<uint8_t>(Word());
    } else {
      return false;
    }
    CbcEncryptor encryptor =
        MakeRunEncryptor(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    encryptor.EncryptBlocks(plain.data(), archive.data() + offset, cipherSize);
    return true;
  }

  bool MutateStructure(std::vector<uint8_t>& archive, const std::string& script) {
    const ArchiveFields a = qxfuzz::FindFields(archive.data(), archive.size());
    if (a.fields.empty()) return false;
    if (!a.keyedRuns.empty() && OneIn(4) && MutateKeyedData(archive, a, script)) return true;
    const uint32_t rounds = 1 + (OneIn(3) ? Below(3) : 0);
    for (uint32_t r = 0; r < rounds; ++r) {
      if (OneIn(12)) {
        if (CopyRecord(archive, OneIn(2) ? a.fileRecords : a.folderRecords)) continue;
      }
      const Field& f = a.fields[Below(static_cast<uint32_t>(a.fields.size()))];
      qxfuzz::WriteField(archive.data(), f,
                         Value(f, qxfuzz::ReadField(archive.data(), f), a, archive.size()));
    }
    return true;
  }

  void MutateScript(std::string& script) {
    static const char* const kLines[] = {"y\n",     "n\n", "a\n",  "\n",
                                         "maybe\n", "k\n", "pw\n", "0123456789abcdef\n"};
    switch (Below(4)) {
      case 0:
        script += kLines[Below(8)];
        break;
      case 1: {
        size_t end = script.find('\n');
        script.erase(0, end == std::string::npos ? script.size() : end + 1);
        break;
      }
      case 2:
        script.insert(0, kLines[Below(8)]);
        break;
      default: {
        if (script.empty()) script = "y";
        std::vector<uint8_t> bytes(script.begin(), script.end());
        bytes.resize(qxfuzz::kMaxScript);
        size_t n = LLVMFuzzerMutate(bytes.data(), script.size(), qxfuzz::kMaxScript);
        script.assign(bytes.begin(), bytes.begin() + static_cast<long>(n));
      }
    }
    if (script.size() > qxfuzz::kMaxScript) script.resize(qxfuzz::kMaxScript);
  }

 private:
  std::mt19937 rng_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (InitCodec() != 0) abort();
  g_verbose = getenv("QX_FUZZ_VERBOSE") != nullptr;
  // Paths are walked in a double-byte code page when the system can make
  // one; the C locale otherwise.
  if (!qxtest::UseDoubleByteLocale()) qxtest::UseDefaultLocale();
  g_scratch = &qxfuzz::OpenStubScratch("fuzz", "stub fuzzer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  if (!qxfuzz::ParseFuzzInput(data, size, &input)) return -1;
  const std::vector<uint8_t> file = qxfuzz::SelfExtractingFile(input);
  qxfuzz::WriteArchiveFile(file);

  const std::string& out = g_scratch->out;
  if (mkdir(out.c_str(), 0755) != 0) FailRun("mkdir", out);
  if (chdir(out.c_str()) != 0) FailRun("chdir", out);
  PlatformConfineWrites(out.c_str());
  PlatformResetLargestAllocation();

  const int runs = (input.control & qxfuzz::kRunTwice) ? 2 : 1;
  for (int run = 0; run < runs; ++run) {
    const ResultCode code = qxfuzz::RunStub(input.script);
    if (g_verbose) fprintf(stderr, "run %d: result %d\n", run + 1, code);
    switch (code) {
      case kResultOk:
      case kResultPasswordWrong:
      case kResultArchiveBroken:
      case kResultKeyWrong:
      case kResultCodecTables:
      case kResultSystemError:
        break;
      default:
        FailRun("unknown result code", std::to_string(code));
    }
  }

  PlatformConfineWrites(nullptr);
  if (chdir(g_scratch->home.c_str()) != 0) FailRun("chdir", g_scratch->home);
  const std::string strays = Strays();
  if (!strays.empty()) FailRun("created outside the output folder:", strays);
  qxfuzz::RemoveTree(out);

  // At most 248 decoded bytes per byte of the file (MostDecodedFrom); the
  // codec tables and the small fixed blocks stay below 1 MiB.
  const uint64_t fillable = MostDecodedFrom(file.size());
  const uint64_t largest = PlatformLargestAllocation();
  if (largest > fillable && largest > (1u << 20)) {
    FailRun("allocation beyond what the file can fill:",
            std::to_string(largest) + " bytes from a file of " + std::to_string(file.size()));
  }
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned seed) {
  FuzzInput input;
  if (!qxfuzz::ParseFuzzInput(data, size, &input)) return LLVMFuzzerMutate(data, size, maxSize);
  Mutator m(seed);
  const uint32_t choice = m.Below(100);
  if (choice < 8) {
    m.MutateScript(input.script);
  } else if (choice < 10) {
    input.control ^= static_cast<uint8_t>(1u << m.Below(2));
  } else if (choice < 25 || !m.MutateStructure(input.archive, input.script)) {
    const size_t fixed = qxfuzz::kInputHeaderSize + input.script.size();
    if (maxSize <= fixed) return LLVMFuzzerMutate(data, size, maxSize);
    const size_t room = maxSize - fixed;
    std::vector<uint8_t> archive = input.archive;
    if (archive.empty()) archive.push_back(0);
    const size_t used = archive.size();
    archive.resize(room);
    size_t n = LLVMFuzzerMutate(archive.data(), used, room);
    archive.resize(n);
    input.archive = archive;
  }
  // Mostly with the checks made to match again, so that the mutation
  // reaches the loader and the extraction; now and then with the checks as
  // they are, for the checks themselves.
  if (!m.OneIn(8)) qxfuzz::RefreshChecks(input.archive.data(), input.archive.size());
  const std::vector<uint8_t> out = qxfuzz::PackFuzzInput(input);
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  memcpy(data, out.data(), out.size());
  return out.size();
}
