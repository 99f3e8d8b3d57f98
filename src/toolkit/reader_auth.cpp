// SPDX-License-Identifier: BSD-2-Clause
// The tools' reader: the key derivation and the authentication tags of the
// header extension (tags 5 and 6).
#include <algorithm>
#include <string>
#include <vector>

#include "cipher/sha256.h"
#include "toolkit/reader.h"

namespace {

// Throws ArchiveBroken with the given reason; being noreturn, it lets the checks below end in it
// without a return.
[[noreturn]] void Refuse(const std::string& why) {
  throw ArchiveBroken(why);
}

}  // namespace

uint32_t ArchiveReader::keyDerivationIterations() const {
  const ExtensionRecord& r = Record(kTagKeyDerivation);
  // Zero when the archive has no key derivation record; otherwise it is the 32-bit count stored
  // from the record's second byte.
  return r.content ? LoadU32(r.content + 1) : 0;
}

void ArchiveReader::CheckAuthenticationRecords() const {
  // When the extension's records agree with whether the key is encrypted, nothing is wrong.
  // Otherwise the refusals below report the first missing piece, in order: derivation, key, then
  // tags or catalogue check.
  if (ExtensionFitsHeader(extension_, keyEncrypted())) return;
  if (!hasKeyDerivation()) Refuse("the archive has authentication tags but no key derivation");
  if (!keyEncrypted()) Refuse("the archive has a key derivation but no key");
  Refuse("the archive has a key derivation but no authentication tags or catalogue check");
}

ArchiveKeys ArchiveReader::KeysOf(std::string_view key) const {
  const uint8_t* derivation = Record(kTagKeyDerivation).content;
  // The key text is cut to kMaxDerivedKeyText when a derivation record exists and to kMaxKeyText
  // when it does not. The record, or null, goes on to DeriveArchiveKeys.
  return DeriveArchiveKeys(key.substr(0, derivation ? kMaxDerivedKeyText : kMaxKeyText),
                           derivation);
}

void ArchiveReader::AddToTag(TagMaker& tag, uint64_t at, uint64_t size) const {
  // The buffer holds at most 64 KiB, so a range of any size is fed through in pieces. For example,
  // size 100000 reads 65536 then 34464 bytes, and size 0 reads nothing.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, 1 << 16)));
  for (uint64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size()));
    ReadAt(at + done, buffer.data(), n);
    tag.Add(buffer.data(), n);
    done += n;
  }
}

void ArchiveReader::CheckCatalogueTag() const {
  // Without derived keys, or in an archive that is not authenticated, the catalogue tag is not
  // checked at all.
  if (!keys_ || !authenticated()) return;
  // From the archive's first byte to the catalogue's last, all but the tags.
  const ExtensionRecord& tags = Record(kTagAuthentication);
  const uint64_t fixed = uint64_t{kArchiveHeaderSize} + kKeyCheckBlockSize;
  // The tags' file position is the archive's start, plus the fixed header and key check block,
  // plus the extension header, plus the tag record's offset within extensionBody_.
  const uint64_t tagsAt = base_ + fixed + kExtensionHeaderSize +
                          static_cast<uint64_t>(tags.content - extensionBody_.data());
  // The catalogue check record's first 32 bits give the catalogue's length counted from
  // catalogue_, so this is the catalogue's last byte plus one.
  const uint64_t end = catalogue_ + LoadU32(Record(kTagCatalogueCheck).content);
  TagMaker tag = TagMaker::Catalogue(*keys_);
  // Two spans leave the tag bytes themselves out of the hash: everything before them, then
  // everything from their end to the catalogue's end.
  AddToTag(tag, base_, tagsAt - base_);
  AddToTag(tag, tagsAt + tags.length, end - (tagsAt + tags.length));
  if (!EqualInConstantTime(tag.Finish().data(), tags.content, kAuthTagSize)) {
    Refuse(
        "the header or the catalogue does not match its authentication tag: the archive was "
        "altered");
  }
}

bool ArchiveReader::DataMatchesTag(size_t index, const FileRecord& r) const {
  const ExtensionRecord& tags = Record(kTagAuthentication);
  if (!tags.content) return true;
  if (!keys_) throw std::logic_error("the archive's key is needed first");
  // Slot 0 holds the catalogue's tag, so file i uses slot i + 1 and needs i + 2 tags. Index 3, for
  // example, needs 5 * kAuthTagSize bytes.
  if ((uint64_t{index} + 2) * kAuthTagSize > tags.length) return false;
  const uint64_t stored = SealedSize(r);
  if (stored == 0) return true;  // nothing that could be altered
  const uint64_t start = uint64_t{base_} + r.dataOffset;
  // start is tested against end_ first, so end_ - start cannot wrap.
  if (start > end_ || stored > end_ - start) return false;
  TagMaker tag = TagMaker::File(*keys_, static_cast<uint32_t>(index));
  AddToTag(tag, start, stored);
  return EqualInConstantTime(tag.Finish().data(), tags.content + (index + 1) * kAuthTagSize,
                             kAuthTagSize);
}
