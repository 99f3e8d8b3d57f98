// SPDX-License-Identifier: BSD-2-Clause
// The little the 32-bit Windows stub needs of a C runtime. The stub links no
// C runtime at all (only kernel32 and user32), so the compiler's own calls to
// the memory functions land here.
#include <stddef.h>

extern "C" {

void* memset(void* destination, int value, size_t bytes) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  while (bytes--) *d++ = static_cast<unsigned char>(value);
  return destination;
}

void* memcpy(void* destination, const void* source, size_t bytes) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  while (bytes--) *d++ = *s++;
  return destination;
}

void* memmove(void* destination, const void* source, size_t bytes) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  if (d < s) {
    while (bytes--) *d++ = *s++;
  } else {
    d += bytes;
    s += bytes;
    while (bytes--) *--d = *--s;
  }
  return destination;
}

int memcmp(const void* a, const void* b, size_t bytes) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; bytes; --bytes, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* text, int value, size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(text);
  for (; bytes; --bytes, ++p) {
    if (*p == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p);
  }
  return nullptr;
}

}  // extern "C"
