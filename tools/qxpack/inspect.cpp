// SPDX-License-Identifier: BSD-2-Clause
// qxpack list and qxpack test: the catalogue, and every file checked and
// decoded.
#include <stdio.h>

#include <optional>
#include <span>

#include "archive_file.h"
#include "command_line.h"
#include "commands.h"
#include "failure.h"
#include "format/format.h"
#include "progress.h"
#include "secrets.h"
#include "stubs.h"
#include "times.h"
#include "toolkit/reader.h"

namespace qxpack {
namespace {

// The shared secret options go after the command's own, so list and test accept the same ones;
// RunTest looks for "key" and "key-file" among them.
std::vector<OptionDef> WithSecretOptions(std::vector<OptionDef> definitions) {
  definitions.insert(definitions.end(), kSecretOptions.begin(), kSecretOptions.end());
  return definitions;
}

// The attribute bits as letters: read-only, hidden, system, archive.
std::string AttributeLetters(uint16_t attributes) {
  // Each place starts as '-' and becomes its letter only when its bit is set: read-only with
  // archive gives "R--A".
  std::string s = "----";
  if (attributes & kAttributeReadOnly) s[0] = 'R';
  if (attributes & kAttributeHidden) s[1] = 'H';
  if (attributes & kAttributeSystem) s[2] = 'S';
  if (attributes & kAttributeArchive) s[3] = 'A';
  return s;
}

// The space packing saved, as a share of the size rounded to whole percent:
// "75%" for a file packed to a quarter, "0%" for one stored, negative when
// packing made it larger.
std::string Saved(uint64_t packed, uint64_t size) {
  // A size of 0 would divide by zero below, so it shows "-".
  if (size == 0) return "-";
  const bool larger = packed > size;
  const uint64_t difference = larger ? packed - size : size - packed;
  // Adding size/2 rounds to the nearest percent. Packed 250 of 1000: (750*100+500)/1000 = 75,
  // "75%". Packed 1003: (300+500)/1000 = 0, so "0%" and no minus sign. Packed 1010:
  // (1000+500)/1000 = 1, "-1%".
  const uint64_t percent = (difference * 100 + size / 2) / size;
  char text[32];
  snprintf(text, sizeof text, "%s%llu%%", larger && percent != 0 ? "-" : "",
           static_cast<unsigned long long>(percent));
  return text;
}

std::string DataForm(const FileRecord& r) {
  // A record with no packed bytes counts as "empty" before any chunking is looked at.
  if (r.packedSize == 0) return "empty";
  return IsChunked(r) ? "chunked" : "unchunked";
}

std::string OptionalTime(uint32_t t) {
  return t == kTimeAbsent ? "-" : FormatTime(t);
}

// Permission bits as ls shows them: rwxr-xr-x, with s/S and t/T for the
// set-id and sticky bits.
std::string ModeText(uint16_t mode) {
  std::string s = "rwxrwxrwx";
  // The mask 0400 >> i walks from owner read (i = 0, 0400) to others' execute (i = 8, 0001).
  for (int i = 0; i < 9; ++i) {
    if (!(mode & (0400 >> i))) s[static_cast<size_t>(i)] = '-';
  }
  // A special bit takes the place of an execute letter: lowercase when execute is set, uppercase
  // when not. 04644 has no owner execute, so place 2 becomes 'S': "rwSr--r--".
  auto special = [&](size_t at, uint16_t bit, char set, char unset) {
    if (mode & bit) s[at] = s[at] == 'x' ? set : unset;
  };
  special(2, 04000, 's', 'S');
  special(5, 02000, 's', 'S');
  special(8, 01000, 't', 'T');
  return s;
}

// What the header extension holds, for the header lines of list.
std::string Checks(const ArchiveReader& reader) {
  // Without the extension none of the other flags are reported.
  if (!reader.hasExtension()) return "none (the archive was made without the header extension)";
  std::string what;
  if (reader.hasCatalogueCheck()) what = "CRC-32 of the catalogue";
  if (reader.hasDataChecks()) {
    // With both checks the line reads "CRC-32 of the catalogue and of each file's data"; with only
    // the data check the second text stands alone.
    what += what.empty() ? "CRC-32 of each file's data" : " and of each file's data";
  }
  // "none" is set before the suffixes are added, so modes without checks read "none; Unix modes".
  if (what.empty()) what = "none";
  if (reader.hasUnixModes()) what += "; Unix modes";
  if (reader.hasFolderMarks()) what += "; folders' times and modes";
  return what;
}

// The writer's name as stored, bytes outside printable ASCII escaped.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    // Any other byte is written as four characters, 0x1B as "\x1B"; escaped[8] has room for them
    // and the terminator.
    if (ch >= 0x20 && ch <= 0x7E) {
      out += static_cast<char>(ch);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", ch);
      out += escaped;
    }
  }
  return out;
}

std::string Protection(const ArchiveReader& reader) {
  // The combined case has to come first, since each of the next two tests one flag alone.
  if (reader.keyEncrypted() && reader.hasPassword()) return "key and password";
  if (reader.keyEncrypted()) return "key";
  if (reader.hasPassword()) return "password (stored without encryption)";
  return "none";
}

// How the key becomes the archive's key, and whether the archive is
// authenticated.
std::string KeyForm(const ArchiveReader& reader) {
  if (!reader.hasKeyDerivation()) {
    return "MD5 of the key text (the base form: unsalted, 16 bytes count), not authenticated";
  }
  return "PBKDF2-HMAC-SHA256, salted, " + std::to_string(reader.keyDerivationIterations()) +
         " iterations; authenticated (HMAC-SHA256 of the catalogue and of each file's data)";
}

}  // namespace

int RunList(const std::vector<std::string>& arguments) {
  const ParsedCommand c = ParseCommand(
      "list", arguments, WithSecretOptions({{"long", 'l', false}, {"help", 'h', false}}));
  if (c.Has("help")) {
    fputs(HelpText("list").c_str(), stdout);
    return kExitOk;
  }
  // Anything other than exactly one operand is a usage failure.
  if (c.operands.size() != 1) Fail(kExitUsage, "list: give one file (see qxpack list --help)");
  const std::string& path = c.operands[0];
  const OpenedArchive opened = OpenArchive(c, path);
  const ArchiveReader& reader = *opened.reader;
  const bool full = c.Has("long");

  if (reader.selfExtracting()) {
    // The certificate table runs from its offset to the end of the file, so its size is fileSize()
    // minus that offset; an offset of 0 means there is none.
    const std::string signature =
        reader.certificateTable() == 0
            ? ""
            : ", signed: a certificate table of " +
                  std::to_string(reader.fileSize() - reader.certificateTable()) + " bytes behind";
    printf("Archive:    %s (self-extracting: a stub of %u bytes, then %llu bytes of archive%s)\n",
           path.c_str(), reader.base(),
           static_cast<unsigned long long>(reader.end() - reader.base()), signature.c_str());
    // What the stub was built for, as its own header tells.
    const std::optional<ProgramKind> kind = KindOfProgram(*opened.file, reader.base());
    const std::string built = !kind ? "neither an ELF nor a PE program"
                              : kind->target.empty()
                                  ? kind->description
                                  : kind->target + " (" + kind->description + ")";
    printf("Stub:       %s\n", built.c_str());
  } else {
    printf("Archive:    %s (an archive without a stub)\n", path.c_str());
  }
  printf("Protection: %s\n", Protection(reader).c_str());
  if (reader.keyEncrypted()) printf("Key:        %s\n", KeyForm(reader).c_str());
  printf("Checks:     %s\n", Checks(reader).c_str());
  // The writer's name is printed only when one is stored, and then escaped.
  if (!reader.writer().empty()) printf("Written by: %s\n", Printable(reader.writer()).c_str());
  if (reader.createsFolderTree()) {
    printf("Folders:    the whole tree is created on extraction, empty folders too\n");
  }
  printf("\n");

  // One line of the table; the long form has two more time columns.
  auto row = [full](const std::string& size, const std::string& packed, const std::string& saved,
                    const std::string& modified, const std::string& accessed,
                    const std::string& created, const std::string& attributes,
                    const std::string& mode, const std::string& form, const std::string& name) {
    // The header, the rules and every file line go through this one lambda, so the columns stay
    // aligned; access and creation times appear only with --long.
    printf("%11s  %11s  %6s  %-19s  ", size.c_str(), packed.c_str(), saved.c_str(),
           modified.c_str());
    if (full) printf("%-19s  %-19s  ", accessed.c_str(), created.c_str());
    printf("%-4s  %-9s  %-9s  %s\n", attributes.c_str(), mode.c_str(), form.c_str(), name.c_str());
  };
  const std::string rule(19, '-');
  auto ruleLine = [&]() {
    // The rule uses the same widths as the values: 11 for sizes, 6 for saved, 19 for times.
    row(std::string(11, '-'), std::string(11, '-'), "------", rule, rule, rule, "----", "---------",
        "---------", "----");
  };
  row("Size", "Packed", "Saved", "Modified (UTC)", "Accessed (UTC)", "Created (UTC)", "Attr",
      "Mode", "Data", "Path");
  ruleLine();
  uint64_t totalSize = 0;
  uint64_t totalPacked = 0;
  reader.ForEachFile([&](const ArchiveEntry& f) {
    const FileRecord& r = f.record;
    totalSize += r.originalSize;
    // The packed total adds the sizes as stored (sealedSize), and Saved compares those with the
    // original sizes.
    totalPacked += f.sealedSize;
    // A file without a stored Unix mode shows "-" in the Mode column.
    const std::optional<uint16_t> mode = reader.UnixMode(f.index);
    row(std::to_string(r.originalSize), std::to_string(f.sealedSize),
        Saved(f.sealedSize, r.originalSize), FormatTime(r.writeTime), OptionalTime(r.accessTime),
        OptionalTime(r.createTime), AttributeLetters(r.attributes), mode ? ModeText(*mode) : "-",
        DataForm(r), EscapedText(reader.PathOf(f)));
  });
  ruleLine();
  const size_t files = reader.fileCount();
  const size_t folders = reader.folders().size();
  // The totals line leaves the time, attribute, mode and data cells blank and puts the counts of
  // files and folders in the path column.
  row(std::to_string(totalSize), std::to_string(totalPacked), Saved(totalPacked, totalSize), "", "",
      "", "", "", "",
      Counted(files, "file", "files") + ", " + Counted(folders, "folder", "folders"));
  if (full && !reader.folders().empty()) {
    // Each folder with the time and mode the stub gives it ("-": none).
    printf("\nFolders:\n");
    for (size_t i = 0; i < reader.folders().size(); ++i) {
      // The mark is looked up by the folder's tableIndex, while its path is looked up by its
      // position i in folders().
      const FolderMark mark = reader.FolderMarkOf(reader.folders()[i].tableIndex);
      printf("  %-19s  %-9s  %s/\n", mark.hasTime ? FormatTime(mark.writeTime).c_str() : "-",
             mark.hasMode ? ModeText(mark.mode).c_str() : "-",
             EscapedText(reader.FolderPath(static_cast<int>(i))).c_str());
    }
  }
  return kExitOk;
}

namespace {

// A file of a key-encrypted archive whose names cannot be read: its place in
// the table and what its record tells.
std::string Unnamed(size_t index, size_t count, const FileRecord& r) {
  // The place is counted from 1: index 0 of 3 records is "file 1 of 3".
  return "file " + std::to_string(index + 1) + " of " + std::to_string(count) + " (" +
         Counted(r.originalSize, "byte", "bytes") + ", modified " + FormatTime(r.writeTime) + ")";
}

void Report(const std::string& path, const std::string& what) {
  // Flushing stdout first keeps the report after the lines already printed when both streams reach
  // the same terminal.
  fflush(stdout);
  fprintf(stderr, "qxpack: %s: %s\n", path.c_str(), what.c_str());
}

// Without the key the names and contents stay closed: the checks alone.
int TestChecksAlone(const std::string& path, const ArchiveReader& reader,
                    const std::vector<bool>& damaged, bool quiet, bool verbose) {
  size_t bad = 0;
  uint64_t stored = 0;
  // damaged was filled by ForEachRecord in RunTest, one entry per record, so its size is the
  // number of files.
  const size_t count = damaged.size();
  reader.ForEachRecord([&](uint32_t i, const FileRecord& r) {
    // Only stored sizes can be added up here, as the contents are never decoded.
    stored += reader.SealedSize(r);
    if (damaged[i]) {
      ++bad;
      Report(path,
             Unnamed(i, count, r) + ": its data does not match its check: the archive is damaged");
    } else if (verbose) {
      printf("ok  %s\n", Unnamed(i, count, r).c_str());
    }
  });
  // Every damaged file has been reported before this single failure with kExitBroken.
  if (bad != 0) {
    Fail(kExitBroken, path + ": " + Counted(bad, "file", "files") + " of " + std::to_string(count) +
                          " damaged (names are encrypted: give the key to see them)");
  }
  if (!quiet) {
    printf(
        "%s: the catalogue and all %s match their checks (%s as stored); contents not "
        "decoded: no key given\n",
        path.c_str(), Counted(count, "file", "files").c_str(), HumanSize(stored).c_str());
  }
  return kExitOk;
}

// Decodes every file of an unlocked archive, reporting each one broken.
int TestEveryFile(const std::string& path, const ArchiveReader& reader,
                  const std::vector<bool>& damaged, bool quiet, bool verbose) {
  const uint64_t total = reader.totalSize();
  // Progress counts decoded bytes against totalSize(); when quiet it is created but not shown.
  Progress progress("testing", total, !quiet);
  uint64_t done = 0;
  size_t bad = 0;
  reader.ForEachFile([&](const ArchiveEntry& f) {
    try {
      // A file with no data gives ReadData nothing to read, so a failed data check on it is raised
      // here. The size test covers damaged being empty when the archive has no data checks.
      if (f.index < damaged.size() && damaged[f.index] && f.record.packedSize == 0) {
        throw ArchiveBroken("file \"" + EscapedText(reader.PathOf(f)) +
                            "\": it has no data, but its check is not 0");
      }
      reader.ReadData(f, [&](std::span<const uint8_t> piece) {
        done += piece.size();
        progress.Update(done);
      });
    } catch (const ArchiveBroken& e) {
      progress.Clear();
      Report(path, e.what());
      ++bad;
      return;
    }
    if (verbose) {
      // The progress line is cleared before any text goes out, so the two do not mix on one line.
      progress.Clear();
      printf("ok  %s\n", EscapedText(reader.PathOf(f)).c_str());
    }
  });
  progress.Clear();
  const size_t n = reader.fileCount();
  // The failure comes only after every file has been tried, so all broken files are listed first.
  if (bad != 0) {
    Fail(kExitBroken,
         path + ": " + Counted(bad, "file", "files") + " of " + std::to_string(n) + " broken");
  }
  if (!quiet) {
    const std::string whole =
        n == 1 ? "the one file is" : "all " + Counted(n, "file", "files") + " are";
    // Authentication is tested first: the strongest claim the archive supports is the one printed.
    const std::string checks =
        reader.authenticated()
            ? "; the catalogue and the data match their checks and authentication tags"
        : reader.hasDataChecks() ? "; the catalogue and the data match their checks"
                                 : "; the archive carries no checks";
    printf("%s: %s intact (%s%s)\n", path.c_str(), whole.c_str(), HumanSize(total).c_str(),
           checks.c_str());
  }
  return kExitOk;
}

}  // namespace

int RunTest(const std::vector<std::string>& arguments) {
  const ParsedCommand c = ParseCommand(
      "test", arguments,
      WithSecretOptions({{"verbose", 'v', false}, {"quiet", 'q', false}, {"help", 'h', false}}));
  if (c.Has("help")) {
    fputs(HelpText("test").c_str(), stdout);
    return kExitOk;
  }
  if (c.operands.size() != 1) Fail(kExitUsage, "test: give one file (see qxpack test --help)");
  const std::string& path = c.operands[0];
  const bool quiet = c.Has("quiet");
  // --quiet wins over --verbose.
  const bool verbose = c.Has("verbose") && !quiet;

  // The checks first: they are over bytes as stored and need no key. The
  // catalogue's was taken when the archive was read.
  OpenedArchive opened = ReadArchive(path);
  ArchiveReader& reader = *opened.reader;
  // damaged stays empty when the archive carries no data checks.
  std::vector<bool> damaged;
  if (reader.hasDataChecks()) {
    try {
      // Each record's stored bytes are compared with its check before any key is used; an
      // ArchiveBroken here ends the test with kExitBroken.
      reader.ForEachRecord([&](uint32_t i, const FileRecord& r) {
        damaged.push_back(!reader.DataMatchesCheck(i, r));
      });
    } catch (const ArchiveBroken& e) {
      Fail(kExitBroken, path + ": " + e.what());
    }
  }
  const bool keyGiven = c.Has("key") || c.Has("key-file");
  // With a key-encrypted archive, data checks present, no key option and no console to read from,
  // only the checks can be tested.
  if (reader.keyEncrypted() && reader.hasDataChecks() && !keyGiven && !HaveTerminal()) {
    return TestChecksAlone(path, reader, damaged, quiet, verbose);
  }
  // Otherwise the archive is unlocked and every file is decoded, the damaged list still marking
  // the files with no data.
  Unlock(c, path, opened);
  return TestEveryFile(path, reader, damaged, quiet, verbose);
}

}  // namespace qxpack
