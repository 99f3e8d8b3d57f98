// SPDX-License-Identifier: BSD-2-Clause
// Writes the seed corpus of the stub fuzzer into the folder given as the
// argument: small archives made by the project's writer that together reach
// every feature (key, password, both data forms in both archive kinds,
// folder trees with and without the tree option, names in a double-byte
// code page, and files that already exist when the run asks about them).
// Most use stored chunks, whose records the mutator can rewrite in place.
// Each comes in the base format and with the header extension (whose checks
// the mutator refreshes after a rewrite); two more seeds carry modes and a
// writer record in the extension, for its records.
//
//   make_stub_seeds DIR
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "stub/fuzz_input.h"
#include "support/writer_hooks.h"
#include "toolkit/writer.h"

namespace {

std::vector<uint8_t> Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma\n", "delta ", "eps\r\n"};
  std::vector<uint8_t> out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    const char* w = kWords[(x >> 16) % 5];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Three levels of folders, an empty folder, files in the root and below.
ArchiveDescription Tree() {
  ArchiveDescription d;
  d.folders = {{"docs"}, {"img", 0}, {"deep", 1}, {"empty"}, {"src"}};
  d.files = {{"readme.txt", -1, Bytes("hello\n")},
             {"a.txt", 0, Text(90, 1)},
             {"b.bin", 1, Text(33, 2)},
             {"c", 2, Text(20, 3)},
             {"zero", 4, {}},
             {"last.txt", -1, Bytes("end")}};
  for (size_t i = 0; i < d.files.size(); ++i) {
    d.files[i].writeTime = 1600000000u + static_cast<uint32_t>(i) * 100u;
  }
  d.files[1].attributes = 0x01;  // read-only
  d.files[2].accessTime = 1500000000u;
  d.storeOnly = true;
  d.chunkSize = 48;
  d.poolEntryLimit = 24;
  return d;
}

struct Seed {
  std::string name;
  ArchiveDescription d;
  std::string script;
  uint8_t control = 0;
};

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  seeds.push_back({"tree-chunked", Tree(), ""});
  {
    ArchiveDescription d = Tree();
    d.createFolderTree = true;
    seeds.push_back({"tree-option", d, ""});
  }
  {
    ArchiveDescription d = Tree();
    d.dataForm = DataForm::kUnchunked;
    d.files[3].form = DataForm::kChunked;
    seeds.push_back({"tree-unchunked", d, ""});
  }
  {
    ArchiveDescription d = Tree();
    d.key = "k3y";
    seeds.push_back({"key-chunked", d, "k3y\n"});
  }
  {
    ArchiveDescription d = Tree();
    d.key = "0123456789abcdef";
    d.dataForm = DataForm::kUnchunked;
    d.createFolderTree = true;
    seeds.push_back({"key-unchunked", d, "wrong\n0123456789abcdef\n"});
  }
  {
    ArchiveDescription d = Tree();
    d.password = "pw";
    seeds.push_back({"password", d, "pw\n"});
  }
  {
    ArchiveDescription d = Tree();
    d.key = "k";
    d.password = "pass word";
    d.files[3].form = DataForm::kUnchunked;
    seeds.push_back({"key-and-password", d, "k\nnot it\npass word\n"});
  }
  {
    // Coded chunks: the decoder runs for the tables, the names and the data.
    ArchiveDescription d = Tree();
    d.storeOnly = false;
    d.chunkSize = kChunkMaxSize;
    d.poolEntryLimit = kMaxPoolEntryBytes;
    d.files[1].data = Text(3000, 7);
    seeds.push_back({"coded", d, ""});
    d.key = "coded";
    seeds.push_back({"coded-key", d, "coded\n"});
  }
  {
    // Every file exists in the second run: asked about, overwritten, kept.
    ArchiveDescription d;
    d.storeOnly = true;
    d.chunkSize = 40;
    d.folders = {{"f"}};
    d.files = {{"one", -1, Bytes("1")},
               {"two", 0, Bytes("22")},
               {"three", -1, Bytes("333")},
               {"four", 0, Bytes("4444")}};
    for (FileEntry& f : d.files) f.writeTime = 1500000000u;
    seeds.push_back({"overwrite-answers", d, "y\nn\nmaybe\na\n", qxfuzz::kRunTwice});
    seeds.push_back({"overwrite-input-ends", d, "y\n", qxfuzz::kRunTwice});
    // The same name twice, the second one older: the newer-file rule keeps
    // the first.
    d.files.push_back({"one", -1, Bytes("older")});
    d.files.back().writeTime = 1400000000u;
    seeds.push_back({"same-name-older", d, "a\n"});
  }
  {
    // Names in a double-byte code page whose second bytes are separators
    // (which the writer's name rule refuses).
    ArchiveDescription d;
    d.storeOnly = true;
    d.folders = {{"\x81\x5C\x81\x5C"}, {"x\x82\x5C", 0}};
    d.files = {{"\x83\x5C"
                "a",
                1, Bytes("dbcs")},
               {"b\x81", 0, Bytes("lead")}};
    seeds.push_back({"double-byte-names", d, ""});
  }
  {
    // A wide and a deep tree for the walks over it.
    ArchiveDescription d;
    d.storeOnly = true;
    d.chunkSize = 64;
    d.poolEntryLimit = 64;
    for (int i = 0; i < 24; ++i) d.folders.push_back({"w" + std::to_string(i)});
    for (int i = 0; i < 24; ++i) {
      d.folders.push_back({"d" + std::to_string(i), i == 0 ? -1 : 24 + i - 1});
    }
    d.files = {{"in-wide", 23, Bytes("w")},
               {"in-deep", 47, Bytes("d")},
               {"back", 0, Bytes("b")},
               {"again", 47, Bytes("a")}};
    d.createFolderTree = true;
    seeds.push_back({"wide-and-deep", d, ""});
  }
  {
    ArchiveDescription d;
    d.folders = {{"only"}, {"folders", 0}};
    d.createFolderTree = true;
    seeds.push_back({"no-files", d, ""});
    seeds.push_back({"empty", ArchiveDescription{}, ""});
  }
  {
    ArchiveDescription d;
    d.storeOnly = true;
    d.extraHeaderBytes = 7;
    d.files = {{"big-unchunked", -1, Text(4000, 9)}, {"big-chunked", -1, Text(4000, 10)}};
    d.files[0].form = DataForm::kUnchunked;
    d.files[0].writeTime = 1600000000u;
    d.chunkSize = 1000;
    seeds.push_back({"larger-files", d, ""});
  }
  // Each of these twice: in the base format, and with the extension's
  // checks and modes, which the fuzzer's mutator makes match again after
  // each rewrite.
  const size_t base = seeds.size();
  for (size_t i = 0; i < base; ++i) {
    Seed checked = seeds[i];
    checked.name += "+checks";
    seeds[i].d.extension = false;
    seeds.push_back(checked);
  }
  {
    ArchiveDescription d = Tree();
    d.writer = "seed 1";
    d.files[0].mode = 0755;
    d.files[2].mode = 04640;
    seeds.push_back({"checks", d, ""});
    d.key = "k3y";
    d.dataForm = DataForm::kUnchunked;
    seeds.push_back({"checks-key", d, "k3y\n"});
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // Some seeds hold names the stub must refuse.
  const WriterTakesAnyName anyName;
  for (const Seed& s : Seeds()) {
    qxfuzz::FuzzInput input;
    input.control = s.control;
    input.script = s.script;
    input.archive = BuildArchive(s.d).bytes;
    const std::vector<uint8_t> bytes = qxfuzz::PackFuzzInput(input);
    std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    printf("%-22s %6zu bytes\n", s.name.c_str(), bytes.size());
  }
  return 0;
}
