#pragma once

#include <cstdint>
#include <cstring>

// The slot of a virtual member function in its class's virtual table, from
// its Itanium ABI member pointer {ptr, adj}. x86 keeps the "virtual" bit in
// ptr (ptr = 1 + byte offset); MIPS and ARM keep it in adj (adj = 2 *
// this-adjustment + 1, ptr = byte offset), since code addresses there may be
// odd. -1 for a function that is not virtual.
template <typename MemberFunction>
long vtable_slot(MemberFunction pmf) {
  struct Words {
    std::uintptr_t ptr;
    std::intptr_t adj;
  };
  static_assert(sizeof(MemberFunction) == sizeof(Words), "Itanium member function pointer");
  Words w;
  std::memcpy(&w, &pmf, sizeof(w));
  std::uintptr_t offset;
  if (w.adj & 1) {
    offset = w.ptr;
  } else if (w.ptr & 1) {
    offset = w.ptr - 1;
  } else {
    return -1;
  }
  return static_cast<long>(offset / sizeof(void*));
}
