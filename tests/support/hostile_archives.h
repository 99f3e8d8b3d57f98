// SPDX-License-Identifier: BSD-2-Clause
// Hostile archives: each row is one attack that an archive's own bytes can
// make on the person who runs it, with what the stub must do about it. One
// table for every suite that feeds hostile archives to a reader: the stub
// run end to end, and the stub's loader and extraction in process beside
// the tools' reader.
//
// Archives come from the project's writer with stored chunks, patched at the
// offsets its layout reports (a stored byte b is written as 181 * b mod 256).
// A row whose archive keeps its size gets checks in the header extension
// that match it (RefreshChecks), as anyone who crafts an archive can compute
// them: the checks find damage, and these attacks must be stopped all the
// same.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "toolkit/writer.h"

namespace qxtest {

struct HostileArchive {
  const char* what;
  std::function<ArchiveImage()> archive;
  std::set<std::string> left = {};  // what the output folder holds afterwards
  std::string input = "";           // standard input: the key, where there is one
  int exitCode = 3;
  // Replaces the 4-byte trailer of the self-extracting file.
  std::optional<uint32_t> trailer = {};
  // What the catalogue loader alone gives, where the run fails later.
  std::optional<int> loaderCode = {};
};

// Names reached through the folder tree and the references to them.
std::vector<HostileArchive> HostileNames();
// Folder trees that loop, link past the table or name what they do not hold.
std::vector<HostileArchive> HostileFolderTrees();
// Each break of a folder tree (names past the pool, links past the table,
// loops), with and without the folder-tree option, where the only file lies
// behind the break: nothing is written, and the run must end with 3.
std::vector<HostileArchive> HostileFolderTreesBothWays();
// Counts and sizes that the archive's bytes cannot hold.
std::vector<HostileArchive> HostileCounts();
// The header, the trailer and the files' data.
std::vector<HostileArchive> HostileHeaderAndData();
// Catalogues whose runs, counts or password block break the framing (the
// base format alone, keyed or not, with a password): CatalogueSample broken.
std::vector<HostileArchive> HostileCatalogues();
// Authenticated archives with one bit changed (the CRC-32 checks made to
// match), and their key derivation and tag records broken.
std::vector<HostileArchive> TamperedArchives();
// All of them, in the order above.
std::vector<HostileArchive> AllHostileArchives();

// The base of HostileCatalogues: an archive with a password ("pw"; keyed:
// the key "key"), several pool entries, and folder and file tables of
// several chunks each.
ArchiveDescription CatalogueSample(bool keyed);

// Bombs: catalogues that decode to far more than their bytes, as densely
// as the codec allows. `entries` name-pool entries of 65535 zero bytes each
// (a few hundred bytes in the archive), which no record names, behind the
// entries of a small archive (keyed: with the key "k"); a file table of
// `records` copies of one empty file's record. The archives hold no file
// data and no header extension.
ArchiveImage NamePoolBomb(uint32_t entries, bool keyed);
ArchiveImage FileTableBomb(uint32_t records);

// The self-extracting file of a row: `stub`, the archive and its trailer
// (the row's own trailer where it has one). Sets *image to the archive.
std::vector<uint8_t> HostileFile(const HostileArchive& row, const std::vector<uint8_t>& stub,
                                 ArchiveImage* image);

}  // namespace qxtest
