// SPDX-License-Identifier: BSD-2-Clause
// The walk over the inputs of qxpack create: the folders and files named on
// the command line, and what lies below them, in the order the archive
// holds them, with every name and path checked against what the target's
// stub can write.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glob.h"
#include "host/host.h"
#include "stubs.h"
#include "toolkit/writer.h"
#include "walked_files.h"

namespace qxpack {

// `path` taken relative to `base` (a folder; "" for the current one).
std::string JoinPath(const std::string& base, const std::string& path);

struct WalkOptions {
  bool followLinks = false;              // pack what symbolic links inside folders name
  bool emptyFolders = false;             // keep folders that hold no file
  Platform platform = Platform::kLinux;  // whose names the archive must hold
  // The write time of every file in place of the times on disk (access and
  // creation times are then left out).
  std::optional<uint32_t> fixedTime;
  std::vector<std::string> exclude;  // --exclude patterns
  bool excludeVcs = false;           // leave out version-control folders
  std::string output;                // the file being written: never packed
};

// Folders go to folders() in the order found (a folder before what it
// holds); files to the WalkedFiles given.
class Walker {
 public:
  // The files found go to `files`, which must outlive the walker.
  Walker(const WalkOptions& options, WalkedFiles& files);

  // One command-line operand, taken relative to `base` (-C; "" for the
  // current folder): a file, or a folder that becomes a top-level folder of
  // the same name; a folder named as "." or "DIR/." gives its contents to
  // the top level instead. Links named here are followed, and the patterns
  // of --exclude apply to what lies below the operand, not to itself.
  // `last`: no operand follows, whose top-level names could meet these.
  void AddOperand(const std::string& operand, const std::string& base, bool last);

  std::vector<FolderEntry>& folders() { return folders_; }
  uint64_t totalBytes() const { return totalBytes_; }

  // The symbolic links found inside folders and left out: all of them
  // without -L, with -L those that lead nowhere. One warning for each kind,
  // and with `verbose` each link named.
  void ReportLinksLeftOut(bool verbose) const;

 private:
  // "." and "DIR/." (with any slashes behind them): the folder's contents.
  static bool NamesContents(std::string operand);

  // The names of the last operand are not kept: nothing comes after them,
  // and no two names of one folder are the same.
  void TakeTopName(const std::string& name);

  // The name an operand gets at the top level of the archive.
  static std::string OperandName(const std::string& operand);

  // A name on disk as the archive must hold it: one path component the
  // stub's name rule lets through.
  void CheckName(const std::string& name, const std::string& path);

  // A path below the output folder must fit what the target's stub writes
  // (refused), and should fit below a typical output folder (a warning).
  size_t PathLength(const std::string& relative) const;
  void CheckPathLength(const std::string& relative, const std::string& path);

  // A folder, walked; without --empty-folders it is left out again when it
  // holds no file at any depth (the stub would never create it). Its
  // sub-folders come after it, so that leaves the other folders' indexes
  // as they are. `relative` as for Walk; `info`: what the system told of
  // it (its mode and write time are recorded).
  void WalkFolder(const std::string& path, const std::string& name, int parent,
                  const std::string& relative, const host::FileInfo& info,
                  std::vector<host::FileId>& above);

  // The write time to record of what `path` names: --mtime's, or the one
  // on disk (warned about when it does not fit).
  uint32_t WriteTimeOf(const std::string& path, const host::FileInfo& info);

  // A regular file found at `path` (named `name`, in archive folder
  // `folder`, whose path is `folderPath`), with what the system told of it.
  // `noFollow`: found below the operand while links are not followed: it
  // and the folders between are opened later without following a link.
  void AddFile(const std::string& path, const std::string& name, int folder,
               const std::string& folderPath, const host::FileInfo& info, bool noFollow);

  // A folder's entries in byte order of their names: its files first, then
  // its sub-folders, each walked in turn. `relative`: the folder's path in
  // the archive ("" for the top level), below which --exclude patterns see
  // its entries.
  void Walk(const std::string& path, const std::string& relative, int folder,
            std::vector<host::FileId>& above);

  // Windows does not tell names apart by case: the second of two such names
  // in one folder would meet the first at extraction. For the Windows
  // target, refuses the folder `path` whose packed `names` hold such a pair.
  void RefuseCaseClashes(const std::vector<std::string>& names, const std::string& path);

  bool follow_;
  bool emptyFolders_;
  bool warnedLongPath_ = false;
  bool lastOperand_ = false;
  size_t operandSize_ = 0;  // of the operand's path on disk
  Platform platform_;
  std::optional<uint32_t> fixedTime_;
  ExcludeRules exclude_;
  std::vector<std::string> linksLeftOut_;
  std::vector<std::string> linksNowhere_;
  std::optional<host::FileId> output_;
  std::map<std::u32string, std::string> topNames_;  // by the form compared
  std::vector<FolderEntry> folders_;
  WalkedFiles& files_;
  uint64_t totalBytes_ = 0;
};

}  // namespace qxpack
