#pragma once

#include <cstdint>

// Decimal text of an integer, as printf's %u and %d write it, for the
// diagnostic lines and the snapshot's time text. Written by hand because these
// run on every poll round and request, where snprintf cost more than the rest
// of the round, and it needs no locale. (The settings reader, once per
// configuration, keeps snprintf for its real number.) Out of line, so one copy
// serves every caller.

// Writes the digits of value at out (at most 10); returns the end of them.
__attribute__((noinline)) inline char* put_decimal(char* out, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The same for a signed value, with a '-' before a negative one (at most 11).
inline char* put_decimal(char* out, int32_t value) {
  if (value >= 0) return put_decimal(out, static_cast<uint32_t>(value));
  *out++ = '-';
  return put_decimal(out, 0U - static_cast<uint32_t>(value));
}
