// SPDX-License-Identifier: BSD-2-Clause
// Test hook of the archive writer: tests that link qx_writer_hooked get a
// writer whose name rule can be turned off, to build archives with the names
// the stub and the tools must refuse. What ships has no such switch.
#pragma once

// While an object of this class lives, the writer takes every folder and
// file name but one holding a zero byte (which would end the stored name
// early).
class WriterTakesAnyName {
 public:
  WriterTakesAnyName();
  ~WriterTakesAnyName();
  WriterTakesAnyName(const WriterTakesAnyName&) = delete;
  WriterTakesAnyName& operator=(const WriterTakesAnyName&) = delete;
};
