// SPDX-License-Identifier: BSD-2-Clause
#include "toolkit/writing/validation.h"

#include <string_view>

#include "format/extension.h"
#include "toolkit/name_check.h"
#include "toolkit/writing/errors.h"

namespace writing {
namespace {

// Text typed at the key or password prompt: it ends at a line end, and the
// stub keeps it as zero-terminated text.
void CheckTypeable(const std::string& text, const char* what) {
  // The view is given its length of 3 so that the zero byte is one of the bytes searched for; as a
  // plain C string the set would end at that zero and find nothing.
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    Refuse(std::string(what) + " holds a zero byte or a line end, which cannot be typed");
  }
}

}  // namespace

// The zero byte is checked first because WriterNameProblem receives c_str(), which would see only
// the bytes before a zero; the lambda gives every refusal the kind and the quoted name.
void CheckName(const std::string& name, const char* what, NameRules rules) {
  auto refuse = [&](const char* why) {
    Refuse(std::string(what) + " name " + Quoted(name) + " " + why);
  };
  if (name.find('\0') != std::string::npos) refuse("holds a zero byte");
  if (const char* problem = WriterNameProblem(name.c_str(), rules)) refuse(problem);
}

void CheckOptions(const ArchiveDescription& d) {
  if (d.chunkSize == 0 || d.chunkSize > kChunkMaxSize) {
    Refuse("chunk size " + std::to_string(d.chunkSize) + " is outside 1..32768");
  }
  if (d.poolEntryLimit == 0 || d.poolEntryLimit > kMaxPoolEntryBytes) {
    Refuse("name-pool entry limit " + std::to_string(d.poolEntryLimit) + " is outside 1..65535");
  }
  // Subtracting from the limit, rather than adding to the extra bytes, keeps the comparison from
  // overflowing when extraHeaderBytes is huge.
  if (d.extraHeaderBytes > kMaxSeekPosition - kArchiveHeaderSize - kKeyCheckBlockSize) {
    TooLarge("extra header bytes beyond the stub's reach");
  }
  if (!d.writer.empty()) {
    if (!d.extension) Refuse("the writer's name is kept in the header extension, which is off");
    if (d.writer.size() > kWriterMaxSize) {
      Refuse("the writer's name has " + std::to_string(d.writer.size()) +
             " bytes; at most 64 are kept");
    }
    // Where char is signed, bytes 0x80 and up are negative and fail the first test; where it is
    // unsigned they fail the second, so both refuse them.
    for (char ch : d.writer) {
      if (ch < 0x20 || ch > 0x7E) Refuse("the writer's name is not printable ASCII");
    }
  }
  if (d.dataForm == DataForm::kDefault) {
    Refuse("the archive's data form must be chunked or unchunked");
  }
  // The length limit depends on the derivation: kMaxDerivedKeyText with one, kMaxKeyText without.
  if (d.key) {
    if (d.key->empty()) Refuse("the key text is empty");
    if (d.keyDerivation && d.key->size() > kMaxDerivedKeyText) {
      Refuse("the key text has " + std::to_string(d.key->size()) +
             " bytes; at most 64 can be typed");
    }
    if (!d.keyDerivation && d.key->size() > kMaxKeyText) {
      Refuse("the key text has " + std::to_string(d.key->size()) +
             " bytes; only the first 16 count and only 16 can be typed");
    }
    CheckTypeable(*d.key, "the key text");
  }
  if (d.keyDerivation) {
    if (!d.key) Refuse("a key derivation without a key");
    if (!d.extension) Refuse("the key derivation is kept in the header extension, which is off");
    const uint32_t n = d.keyDerivation->iterations;
    if (n == 0 || n > kKdfMaxIterations) {
      Refuse("the key derivation's iteration count " + std::to_string(n) + " is outside 1.." +
             std::to_string(kKdfMaxIterations));
    }
  }
  // An empty password passes here; only its length and its typeable bytes are checked.
  if (d.password) {
    if (d.password->size() > kMaxPasswordText) {
      Refuse("the password has " + std::to_string(d.password->size()) +
             " bytes; at most 64 can be typed");
    }
    CheckTypeable(*d.password, "the password");
  }
}

// Example: the archive is unchunked and the file's form is kDefault, with a method that has the
// chunked bit set. The method wins and the result is kChunked. Had the file's own form been
// kUnchunked, the file would be refused.
DataForm FormOf(const ArchiveDescription& d, const FileEntry& f) {
  DataForm form = f.form == DataForm::kDefault ? d.dataForm : f.form;
  if (f.method) {
    DataForm byMethod =
        (*f.method & kMethodChunkedMask) ? DataForm::kChunked : DataForm::kUnchunked;
    if (f.form != DataForm::kDefault && f.form != byMethod) {
      Refuse("file " + Quoted(f.name) + ": its method bits and its data form disagree");
    }
    form = byMethod;
  }
  return form;
}

}  // namespace writing
