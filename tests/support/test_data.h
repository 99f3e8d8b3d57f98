// SPDX-License-Identifier: BSD-2-Clause
// The test data of every suite, reproducible from a seed: noise (chunks come
// out stored), text of repeated words (chunks come out coded), text with
// stretches of noise (both), and a mixture for the codec's edge cases. Each
// comes as bytes or, with Out = std::string, as text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qxtest {

// The bytes of a text.
inline std::vector<uint8_t> B(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class DataMaker {
 public:
  explicit DataMaker(uint32_t seed) : random_(seed) {}

  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

  // Bytes that do not compress.
  template <class Out = std::vector<uint8_t>>
  Out Noise(size_t size) {
    Out out(size, 0);
    for (auto& b : out) b = static_cast<typename Out::value_type>(random_());
    return out;
  }

  // Words, blanks and line ends: compresses well.
  template <class Out = std::vector<uint8_t>>
  Out Text(size_t size) {
    static const char* const kWords[] = {"the ",    "archive ", "of ",    "a ",    "chunk\n",
                                         "stored ", "coded ",   "bytes ", "tree ", "and ",
                                         "match ",  "length\n", "to ",    "file ", "folder ",
                                         "int ",    "return ",  "const ", "{\r\n", "} "};
    Out out;
    while (out.size() < size) {
      const std::string word = kWords[Below(20)];
      out.insert(out.end(), word.begin(), word.end());
    }
    out.resize(size);
    return out;
  }

  // Text with every third stretch of 5000 bytes noise: coded and stored
  // chunks both.
  std::vector<uint8_t> Mixed(size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
      out[i] = (i / 5000) % 3 == 2 ? static_cast<uint8_t>(random_())
                                   : static_cast<uint8_t>("abcabcabd\n"[Below(10)]);
    }
    return out;
  }

  // Runs, copies of earlier stretches (some altered), random bytes and
  // bytes from a small alphabet: what exercises the codec's matches.
  std::vector<uint8_t> Mixture(size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
      const size_t want = std::min<size_t>(size - out.size(), 1 + Below(Below(2) ? 8 : 200));
      switch (Below(5)) {
        case 0:
          out.insert(out.end(), want, static_cast<uint8_t>(Below(256)));
          break;
        case 1:
          if (!out.empty()) {
            size_t from = Below(static_cast<uint32_t>(out.size()));
            for (size_t i = 0; i < want; ++i) {
              uint8_t b = out[from + i];
              if (Below(50) == 0) b ^= static_cast<uint8_t>(1 + Below(255));
              out.push_back(b);
            }
            break;
          }
          [[fallthrough]];
        case 2: {
          const std::vector<uint8_t> r = Noise(want);
          out.insert(out.end(), r.begin(), r.end());
          break;
        }
        default: {
          const uint8_t base = static_cast<uint8_t>(Below(256));
          const uint32_t spread = 1 + Below(6);
          for (size_t i = 0; i < want; ++i)
            out.push_back(static_cast<uint8_t>(base + Below(spread)));
          break;
        }
      }
    }
    return out;
  }

 private:
  std::mt19937 random_;
};

template <class Out = std::vector<uint8_t>>
Out Noise(size_t size, uint32_t seed) {
  return DataMaker(seed).Noise<Out>(size);
}

template <class Out = std::vector<uint8_t>>
Out Text(size_t size, uint32_t seed) {
  return DataMaker(seed).Text<Out>(size);
}

inline std::vector<uint8_t> Mixed(size_t size, uint32_t seed) {
  return DataMaker(seed).Mixed(size);
}

}  // namespace qxtest
