// SPDX-License-Identifier: BSD-2-Clause
#include "output_file.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <vector>

#include "failure.h"
#include "host/host.h"

namespace qxpack {

void CheckOutputReplaceable(const std::string& output, const Stub& stub) {
  host::FileInfo entry;
  // Stat with false looks at the entry itself, so a symbolic link at `output` is judged as a link
  // and not by what it points to.
  if (!host::Stat(output, false, &entry)) return;  // a new file
  if (entry.kind != host::Kind::kFile && entry.kind != host::Kind::kLink) {
    Fail(kExitRefused, output +
                           " is not a regular file (a device, pipe or socket); -o names a file "
                           "to write, and qxpack replaces nothing else");
  }
  std::vector<std::pair<std::string, const char*>> kept = {{stub.path, "the stub being packed"}};
  for (const std::string& target : kTargets) {
    for (const std::string& place : StubPlaces(target))
      kept.emplace_back(place, "a stub qxpack uses");
  }
  for (const auto& [path, what] : kept) {
    host::FileInfo own, target;
    // sameEntry catches `output` naming the kept path's own entry (the same path or a hard link to
    // it); sameFile catches `output` being the file that a kept link points to.
    const bool sameEntry = host::Stat(path, false, &own) && own.id == entry.id;
    const bool sameFile = host::Stat(path, true, &target) && target.id == entry.id;
    if (sameEntry || sameFile) {
      Fail(kExitRefused, output + " is " + what + " (" + path + "); -o names a new file to write");
    }
  }
}

namespace {

// The self-extracting file being written: the stub, then the archive's
// bytes at their place behind it, appended through a buffer.
class FileSink : public ArchiveSink {
 public:
  FileSink(const host::File& file, std::span<const uint8_t> stub, const std::string& path)
      : file_(file), base_(stub.size()), path_(path), buffer_(kBufferSize) {
    // The stub goes in first and unbuffered, so every archive position is offset by base_ from the
    // start of the file.
    Put(0, stub.data(), stub.size());
  }

  void Append(const uint8_t* data, size_t size) override {
    // Flushing first keeps the bytes in order. A piece at least as large as the buffer then goes
    // straight to base_ + end_, and since end_ already counts buffered bytes, it lands behind
    // them.
    if (used_ + size > buffer_.size()) Flush();
    if (size >= buffer_.size()) {
      Put(base_ + end_, data, size);
    } else if (size > 0) {
      memcpy(buffer_.data() + used_, data, size);
      used_ += size;
    }
    end_ += size;
  }

  void WriteAt(uint64_t position, const uint8_t* data, size_t size) override {
    // Flushing first means positioned writes and reads see every appended byte in the file.
    Flush();
    Put(base_ + position, data, size);
  }

  // Moves the archive's bytes from `from` to its end down to `to`, in buffer-sized pieces copied
  // front to back, then cuts the file shorter. For example, from 100, to 40 and end 300 copies 200
  // bytes to 40..240 and leaves end_ at 240.
  void MoveEnd(uint64_t from, uint64_t to) override {
    Flush();
    for (uint64_t at = from; at < end_;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(end_ - at, buffer_.size()));
      Get(base_ + at, buffer_.data(), n);
      Put(base_ + to + (at - from), buffer_.data(), n);
      at += n;
    }
    end_ -= from - to;
    if (!host::Truncate(file_, base_ + end_)) FailSystem("cannot write", path_);
  }

  void ReadAt(uint64_t position, uint8_t* data, size_t size) override {
    Flush();
    Get(base_ + position, data, size);
  }

  void Flush() {
    if (used_ == 0) return;
    // The buffered bytes are the last used_ bytes of the archive, so they start at end_ - used_.
    Put(base_ + end_ - used_, buffer_.data(), used_);
    used_ = 0;
  }

 private:
  static constexpr size_t kBufferSize = 1 << 20;

  void Get(uint64_t offset, uint8_t* data, size_t size) {
    for (size_t got = 0; got < size;) {
      size_t n = 0;
      // A read that returns zero bytes before `size` is reached counts as a failure, because these
      // bytes were written earlier.
      if (!host::ReadAt(file_, offset + got, data + got, size - got, &n) || n == 0) {
        FailSystem("cannot read back", path_);
      }
      got += n;
    }
  }

  void Put(uint64_t offset, const uint8_t* data, size_t size) {
    if (!host::WriteAllAt(file_, offset, data, size)) FailSystem("cannot write", path_);
  }

  const host::File& file_;
  uint64_t base_;  // the stub's length
  std::string path_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;   // bytes in the buffer, the last of the archive so far
  uint64_t end_ = 0;  // the archive's length so far
};

}  // namespace

ArchiveLayout WriteSelfExtractor(const std::string& output, const Stub& stub,
                                 const ArchiveDescription& d) {
  std::string temporary;
  host::File file = host::CreateBeside(output, &temporary);
  if (!file.valid()) FailSystem("cannot create a file beside", output);
  try {
    FileSink sink(file, stub.bytes, output);
    ArchiveLayout layout;
    try {
      layout = WriteArchive(d, sink);
    } catch (const std::invalid_argument& e) {
      Fail(kExitRefused, std::string("cannot make the archive: ") + e.what());
    } catch (const std::length_error& e) {
      Fail(kExitRefused, std::string("cannot make the archive: ") + e.what());
    }
    std::array<uint8_t, kTrailerSize> trailer;
    try {
      CheckAppendToStub(stub.bytes.size(), layout);
      trailer = SelfExtractorTrailer(stub.bytes.size());
    } catch (const std::length_error& e) {
      Fail(kExitRefused, std::string("cannot make the self-extracting file: ") + e.what());
    }
    if (stub.platform == Platform::kWindows) {
      // A length that is a multiple of 8: signing then puts its certificate
      // table right behind the trailer.
      const std::vector<uint8_t> padding(SigningPadding(stub.bytes.size() + layout.size), 0);
      sink.Append(padding.data(), padding.size());
    }
    sink.Append(trailer.data(), trailer.size());
    // The flush comes before the mode is set and the file is closed, so the buffer's last bytes
    // reach the file.
    sink.Flush();
    // A program: executable as far as the umask allows.
    if (!host::MakeExecutable(file)) FailSystem("cannot set the mode of", output);
    // The file is closed before the rename so that what takes the output's name is complete. The
    // temporary is released only after it has its final name.
    if (!file.Close()) FailSystem("cannot write", output);
    if (!host::Replace(temporary, output)) FailSystem("cannot write", output);
    host::ReleaseTemporary();
    return layout;
  } catch (...) {
    file.Close();
    host::Remove(temporary);
    host::ReleaseTemporary();
    throw;
  }
}

}  // namespace qxpack
