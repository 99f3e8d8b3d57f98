// SPDX-License-Identifier: BSD-2-Clause
#include "walk.h"

#include <algorithm>
#include <map>

#include "failure.h"
#include "format/format.h"
#include "format/name_rule.h"
#include "progress.h"
#include "times.h"
#include "toolkit/reader.h"

namespace qxpack {
namespace {

// The upper-case form of the code point `c` as Windows compares names:
// ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and the full-width
// Latin letters; every other code point stands for itself.
char32_t WindowsUpper(char32_t c) {
  const auto in = [c](char32_t from, char32_t to) { return c >= from && c <= to; };
  if (in(U'a', U'z') || (in(0xE0, 0xFE) && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: pairs, the capital first, but for the three runs
  // that start on an odd code point.
  if (in(0x100, 0x17F) && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    const bool oddCapitals = in(0x139, 0x148) || in(0x179, 0x17E);
    return (c % 2 == (oddCapitals ? 0u : 1u)) ? c - 1 : c;
  }
  if (in(0x3B1, 0x3CB)) return c == 0x3C2 ? 0x3A3 : c - 0x20;
  if (in(0x430, 0x44F)) return c - 0x20;
  if (in(0x450, 0x45F)) return c - 0x50;
  if (in(0xFF41, 0xFF5A)) return c - 0x20;
  return c;
}

// The form under which Windows takes two names of one folder for the same:
// each character in upper case. A name that is not UTF-8 (refused on its
// own) is folded byte by byte.
std::u32string WindowsFold(const std::string& name) {
  std::u32string folded;
  const bool utf8 = IsUtf8(name.c_str());
  for (size_t i = 0; i < name.size();) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(name[at]); };
    char32_t c = byte(i);
    size_t length = 1;
    if (utf8 && c >= 0x80) {
      length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      c &= length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F;
      for (size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
    }
    folded += WindowsUpper(c);
    i += length;
  }
  return folded;
}

// The longest path below the output folder that a stub can still write,
// with the shortest current folder ("/" or "C:\") and its separator: the
// Linux stub's path buffer takes 510 bytes, and Windows 259 characters
// (UTF-16 units). The temporary name beside a file never takes more room
// than the file's own name, so it adds nothing to a folder's path.
constexpr size_t kLongestPath[] = {510 - 1, 259 - 3};
constexpr size_t kLongestWithRoot[] = {510, 259};
// An output folder as long as a user's may well be: paths too long to be
// extracted below one of these are warned about.
constexpr size_t kTypicalOutputFolder = 100;

// Where the last component of `path` starts.
size_t LastComponent(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (host::IsSeparator(path[i])) start = i + 1;
  }
  return start;
}

}  // namespace

std::string JoinPath(const std::string& base, const std::string& path) {
  if (base.empty() || host::IsAbsolute(path)) return path;
  return base + (host::IsSeparator(base.back()) ? "" : "/") + path;
}

Walker::Walker(const WalkOptions& options, WalkedFiles& files)
    : follow_(options.followLinks),
      emptyFolders_(options.emptyFolders),
      platform_(options.platform),
      fixedTime_(options.fixedTime),
      exclude_(options.exclude, options.excludeVcs),
      files_(files) {
  host::FileInfo info;
  if (host::Stat(options.output, true, &info)) output_ = info.id;
}

void Walker::AddOperand(const std::string& operand, const std::string& base, bool last) {
  lastOperand_ = last;
  const std::string path = JoinPath(base, operand);
  operandSize_ = path.size();
  host::FileInfo info;
  if (!host::Stat(path, true, &info)) FailSystem("cannot read", path);
  if (output_ && info.id == *output_) Fail(kExitRefused, path + " is the output file itself");
  std::vector<host::FileId> above = {info.id};
  if (NamesContents(operand) && info.kind == host::Kind::kFolder) {
    Walk(path, "", -1, above);
    return;
  }
  const std::string name = OperandName(path);
  TakeTopName(name);
  if (info.kind == host::Kind::kFile) {
    AddFile(path, name, -1, "", info, false);
  } else if (info.kind == host::Kind::kFolder) {
    WalkFolder(path, name, -1, name, info, above);
  } else {
    Fail(kExitRefused, path + " is neither a file nor a folder");
  }
}

bool Walker::NamesContents(std::string operand) {
  while (operand.size() > 1 && host::IsSeparator(operand.back())) operand.pop_back();
  return operand == "." || (operand.size() >= 2 && operand.back() == '.' &&
                            host::IsSeparator(operand[operand.size() - 2]));
}

void Walker::TakeTopName(const std::string& name) {
  // For Windows, names that differ only in case are one name.
  const std::u32string key = platform_ == Platform::kWindows
                                 ? WindowsFold(name)
                                 : std::u32string(name.begin(), name.end());
  const auto at = topNames_.find(key);
  if (at != topNames_.end()) {
    if (at->second == name) {
      Fail(kExitRefused, "two inputs are both named \"" + name +
                             "\" at the top level of the archive; pack their folder instead");
    }
    Fail(kExitRefused, "the inputs named \"" + EscapedText(at->second) + "\" and \"" +
                           EscapedText(name) +
                           "\" differ only in case at the top level of the archive, and Windows "
                           "takes them for one name");
  }
  if (!lastOperand_) topNames_.emplace(key, name);
}

std::string Walker::OperandName(const std::string& operand) {
  std::string path = operand;
  while (path.size() > 1 && host::IsSeparator(path.back())) path.pop_back();
  std::string name = path.substr(LastComponent(path));
  if (name.empty() || name == "." || name == ".." || (host::kWindowsHost && name.back() == ':')) {
    // "." and the like: the folder's own name.
    if (std::optional<std::string> full = host::RealPath(operand)) {
      name = full->substr(LastComponent(*full));
    }
  }
  if (name.empty()) {
    Fail(kExitRefused, operand + " has no name to give it in the archive; pack what is in it");
  }
  return name;
}

void Walker::CheckName(const std::string& name, const std::string& path) {
  const char* problem = ComponentProblem(name.c_str(), NameRulesOf(platform_));
  if (problem != nullptr) {
    Fail(kExitRefused, EscapedText(path) + ": the name \"" + EscapedText(name) + "\" " + problem +
                           "; the extractor refuses such names");
  }
}

// A path's length as the target system counts it: bytes on Linux, UTF-16
// units of its UTF-8 text on Windows (a character of four bytes takes two).
size_t Walker::PathLength(const std::string& relative) const {
  if (platform_ != Platform::kWindows) return relative.size();
  size_t units = 0;
  for (unsigned char c : relative) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

void Walker::CheckPathLength(const std::string& relative, const std::string& path) {
  const int target = platform_ == Platform::kWindows ? 1 : 0;
  const size_t longest = kLongestPath[target];
  const size_t length = PathLength(relative);
  const char* unit = target == 1 ? " characters" : " bytes";
  if (length > longest) {
    Fail(kExitRefused, path + ": its path in the archive has " + std::to_string(length) + unit +
                           "; the extractor writes " + std::to_string(longest) + " at most");
  }
  // Below a root of kTypicalOutputFolder and its separator.
  const size_t typicalLongest = kLongestWithRoot[target] - (kTypicalOutputFolder + 1);
  if (!warnedLongPath_ && length > typicalLongest) {
    warnedLongPath_ = true;
    Warn(path + ": its path in the archive has " + std::to_string(length) + unit +
         ": extracting it below an output folder of " + std::to_string(kTypicalOutputFolder) +
         unit + " fails (\"file name too long\")");
  }
}

uint32_t Walker::WriteTimeOf(const std::string& path, const host::FileInfo& info) {
  if (fixedTime_) return *fixedTime_;
  bool clamped = false;
  const uint32_t t = ArchiveTime(info.writeTime, &clamped);
  if (clamped) Warn(path + ": a time outside 1901-12-13..2038-01-19 was moved to the nearest end");
  return t;
}

void Walker::WalkFolder(const std::string& path, const std::string& name, int parent,
                        const std::string& relative, const host::FileInfo& info,
                        std::vector<host::FileId>& above) {
  const size_t filesBefore = files_.size();
  FolderEntry folder{name, parent};
  folder.mode = info.mode;
  folder.writeTime = WriteTimeOf(path, info);
  folders_.push_back(folder);
  Walk(path, relative, static_cast<int>(folders_.size() - 1), above);
  if (!emptyFolders_ && files_.size() == filesBefore) folders_.resize(folders_.size() - 1);
}

void Walker::AddFile(const std::string& path, const std::string& name, int folder,
                     const std::string& folderPath, const host::FileInfo& info, bool noFollow) {
  const std::string relative = folderPath.empty() ? name : folderPath + "/" + name;
  CheckName(name, path);
  CheckPathLength(relative, path);
  if (info.size > kMaxSeekPosition) {
    Fail(kExitRefused, path + " has " + std::to_string(info.size) +
                           " bytes; a file in an archive must stay below 2 GiB");
  }
  FileEntry f;
  f.name = name;
  f.folder = folder;
  f.attributes = info.attributes;
  f.mode = info.mode.value_or(0);
  bool clamped = false;
  if (fixedTime_) {
    f.writeTime = *fixedTime_;  // access and creation: take the write time
  } else {
    f.writeTime = ArchiveTime(info.writeTime, &clamped);
    f.accessTime = ArchiveTime(info.accessTime, &clamped);
    if (info.createTime) f.createTime = ArchiveTime(*info.createTime, &clamped);
  }
  if (clamped) {
    Warn(path + ": a time outside 1901-12-13..2038-01-19 was moved to the nearest end");
  }
  // `path` is the file's folder on disk and its name.
  files_.Add(f, path.substr(0, path.size() - name.size()),
             noFollow ? operandSize_ : WalkedFiles::kFollowAll, info.id);
  totalBytes_ += info.size;
}

void Walker::Walk(const std::string& path, const std::string& relative, int folder,
                  std::vector<host::FileId>& above) {
  if (!relative.empty()) {
    CheckName(relative.substr(relative.rfind('/') + 1), path);
    CheckPathLength(relative, path);
  }
  std::vector<std::string> names;
  if (!host::ListFolder(path, &names)) FailSystem("cannot read the folder", path);
  std::sort(names.begin(), names.end());

  std::vector<std::pair<std::string, host::FileInfo>> folders;
  std::vector<std::string> taken;  // the names packed, in byte order
  for (const std::string& name : names) {
    const std::string child = path + "/" + name;
    const std::string stored = relative.empty() ? name : relative + "/" + name;
    host::FileInfo info;
    if (!host::Stat(child, false, &info)) FailSystem("cannot read", child);
    if (info.kind == host::Kind::kLink) {
      // What is excluded is not looked at; a link left out may lead to a
      // folder, so folder patterns leave it out too.
      if (exclude_.Excludes(stored, name, false) || exclude_.Excludes(stored, name, true)) {
        continue;
      }
      if (!follow_) {
        linksLeftOut_.push_back(child);
        continue;
      }
      if (!host::Stat(child, true, &info)) {
        linksNowhere_.push_back(child);
        continue;
      }
    }
    if (exclude_.Excludes(stored, name, info.kind == host::Kind::kFolder)) continue;
    if (output_ && info.id == *output_) {
      Warn("skipped " + child + ": it is the output file");
      continue;
    }
    if (info.kind == host::Kind::kFile) {
      if (folder < 0) TakeTopName(name);
      AddFile(child, name, folder, relative, info, !follow_);
      taken.push_back(name);
    } else if (info.kind == host::Kind::kFolder) {
      folders.emplace_back(name, info);
      taken.push_back(name);
    } else {
      Warn("skipped " + child + ": neither a file nor a folder");
    }
  }
  RefuseCaseClashes(taken, path);
  for (const auto& [name, info] : folders) {
    const std::string child = path + "/" + name;
    if (std::find(above.begin(), above.end(), info.id) != above.end()) {
      Warn("skipped " + child + ": it leads back to a folder that holds it");
      continue;
    }
    if (folder < 0) TakeTopName(name);
    above.push_back(info.id);
    WalkFolder(child, name, folder, relative.empty() ? name : relative + "/" + name, info, above);
    above.pop_back();
  }
}

void Walker::RefuseCaseClashes(const std::vector<std::string>& names, const std::string& path) {
  if (platform_ != Platform::kWindows) return;
  std::map<std::u32string, const std::string*> seen;
  for (const std::string& name : names) {
    const auto [at, fresh] = seen.emplace(WindowsFold(name), &name);
    if (!fresh) {
      Fail(kExitRefused, EscapedText(path) + ": the names \"" + EscapedText(*at->second) +
                             "\" and \"" + EscapedText(name) +
                             "\" differ only in case, and Windows takes them for one name");
    }
  }
}

void Walker::ReportLinksLeftOut(bool verbose) const {
  const auto report = [verbose](const std::vector<std::string>& links, std::string why) {
    if (links.empty()) return;
    if (why.empty()) why = links.size() == 1 ? "it leads nowhere" : "they lead nowhere";
    if (verbose) {
      for (const std::string& link : links) Warn("left out the symbolic link " + link);
    }
    Warn(Counted(links.size(), "symbolic link", "symbolic links") + " left out: " + why);
  };
  report(linksLeftOut_, "the format has no links; -L packs what they name");
  report(linksNowhere_, "");
}

}  // namespace qxpack
