// qxpack list and qxpack test: the catalogue, and every chunk decoded.
#include <stdio.h>

#include <span>

#include "common.h"
#include "format/format.h"
#include "toolkit/reader.h"

namespace qxpack {
namespace {

std::vector<OptionDef> WithSecretOptions(std::vector<OptionDef> definitions) {
  definitions.insert(definitions.end(), kSecretOptions.begin(), kSecretOptions.end());
  return definitions;
}

// The attribute bits as letters: read-only, hidden, system, archive.
std::string AttributeLetters(uint16_t attributes) {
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
  if (size == 0) return "-";
  const bool larger = packed > size;
  const uint64_t difference = larger ? packed - size : size - packed;
  const uint64_t percent = (difference * 100 + size / 2) / size;
  char text[32];
  snprintf(text, sizeof text, "%s%llu%%", larger && percent != 0 ? "-" : "",
           static_cast<unsigned long long>(percent));
  return text;
}

std::string DataForm(const FileRecord& r) {
  if (r.packedSize == 0) return "empty";
  return IsChunked(r) ? "chunked" : "unchunked";
}

std::string OptionalTime(uint32_t t) {
  return t == kTimeAbsent ? "-" : FormatTime(t);
}

std::string Protection(const ArchiveReader& reader) {
  if (reader.keyEncrypted() && reader.hasPassword()) return "key and password";
  if (reader.keyEncrypted()) return "key";
  if (reader.hasPassword()) return "password (stored without encryption)";
  return "none";
}

}  // namespace

int RunList(const std::vector<std::string>& arguments) {
  const ParsedCommand c = ParseCommand(
      "list", arguments, WithSecretOptions({{"long", 'l', false}, {"help", 'h', false}}));
  if (c.Has("help")) {
    fputs(HelpText("list").c_str(), stdout);
    return kExitOk;
  }
  if (c.operands.size() != 1) Fail(kExitUsage, "list: give one file (see qxpack list --help)");
  const std::string& path = c.operands[0];
  const OpenedArchive opened = OpenArchive(c, path);
  const ArchiveReader& reader = *opened.reader;
  const bool full = c.Has("long");

  if (reader.selfExtracting()) {
    const std::string signature =
        reader.certificateTable() == 0
            ? ""
            : ", signed: a certificate table of " +
                  std::to_string(opened.bytes.size() - reader.certificateTable()) + " bytes behind";
    printf("Archive:    %s (self-extracting: a stub of %u bytes, then %llu bytes of archive%s)\n",
           path.c_str(), reader.base(),
           static_cast<unsigned long long>(reader.end() - reader.base()), signature.c_str());
  } else {
    printf("Archive:    %s (an archive without a stub)\n", path.c_str());
  }
  printf("Protection: %s\n", Protection(reader).c_str());
  if (reader.createsFolderTree()) {
    printf("Folders:    the whole tree is created on extraction, empty folders too\n");
  }
  printf("\n");

  // One line of the table; the long form has two more time columns.
  auto row = [full](const std::string& size, const std::string& packed, const std::string& saved,
                    const std::string& modified, const std::string& accessed,
                    const std::string& created, const std::string& attributes,
                    const std::string& form, const std::string& name) {
    printf("%11s  %11s  %6s  %-19s  ", size.c_str(), packed.c_str(), saved.c_str(),
           modified.c_str());
    if (full) printf("%-19s  %-19s  ", accessed.c_str(), created.c_str());
    printf("%-4s  %-9s  %s\n", attributes.c_str(), form.c_str(), name.c_str());
  };
  const std::string rule(19, '-');
  auto ruleLine = [&]() {
    row(std::string(11, '-'), std::string(11, '-'), "------", rule, rule, rule, "----", "---------",
        "----");
  };
  row("Size", "Packed", "Saved", "Modified (UTC)", "Accessed (UTC)", "Created (UTC)", "Attr",
      "Data", "Path");
  ruleLine();
  uint64_t totalSize = 0;
  uint64_t totalPacked = 0;
  for (const ArchiveEntry& f : reader.files()) {
    const FileRecord& r = f.record;
    totalSize += r.originalSize;
    totalPacked += f.sealedSize;
    row(std::to_string(r.originalSize), std::to_string(f.sealedSize),
        Saved(f.sealedSize, r.originalSize), FormatTime(r.writeTime), OptionalTime(r.accessTime),
        OptionalTime(r.createTime), AttributeLetters(r.attributes), DataForm(r), f.path);
  }
  ruleLine();
  const size_t files = reader.files().size();
  const size_t folders = reader.folders().size();
  row(std::to_string(totalSize), std::to_string(totalPacked), Saved(totalPacked, totalSize), "", "",
      "", "", "", Counted(files, "file", "files") + ", " + Counted(folders, "folder", "folders"));
  if (full && !reader.folders().empty()) {
    printf("\nFolders:\n");
    for (const ArchiveFolder& folder : reader.folders()) printf("  %s/\n", folder.path.c_str());
  }
  return kExitOk;
}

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
  const OpenedArchive opened = OpenArchive(c, path);
  const ArchiveReader& reader = *opened.reader;
  const bool quiet = c.Has("quiet");
  const bool verbose = c.Has("verbose") && !quiet;

  uint64_t total = 0;
  for (const ArchiveEntry& f : reader.files()) total += f.record.originalSize;
  Progress progress("testing", total, !quiet);
  uint64_t done = 0;
  for (size_t i = 0; i < reader.files().size(); ++i) {
    try {
      reader.ReadData(i, [&](std::span<const uint8_t> piece) {
        done += piece.size();
        progress.Update(done);
      });
    } catch (const ArchiveBroken& e) {
      progress.Clear();
      Fail(kExitBroken, path + ": " + e.what());
    }
    if (verbose) {
      progress.Clear();
      printf("ok  %s\n", reader.files()[i].path.c_str());
    }
  }
  progress.Clear();
  if (!quiet) {
    const size_t n = reader.files().size();
    const std::string whole =
        n == 1 ? "the one file is" : "all " + Counted(n, "file", "files") + " are";
    printf("%s: %s intact (%s)\n", path.c_str(), whole.c_str(), HumanSize(total).c_str());
  }
  return kExitOk;
}

}  // namespace qxpack
