// Bytes in use on the heap for C libraries without mallinfo (musl): the
// allocation functions are replaced by ones that count what the C library's
// own allocator hands out and takes back, and forward to it. musl lets a
// program replace them; its loader keeps an allocator of its own meanwhile.

#include "soak/heap_counter.h"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

std::atomic<long> g_in_use{0};

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using AlignedFn = void* (*)(std::size_t, std::size_t);
using FreeFn = void (*)(void*);

// Looked up on first use: the first allocation comes before any constructor
// of this program runs.
struct Libc {
  MallocFn malloc = next<MallocFn>("malloc");
  CallocFn calloc = next<CallocFn>("calloc");
  ReallocFn realloc = next<ReallocFn>("realloc");
  AlignedFn aligned_alloc = next<AlignedFn>("aligned_alloc");
  FreeFn free = next<FreeFn>("free");
};

const Libc& libc() {
  static const Libc functions;
  return functions;
}

void* counted(void* p) {
  if (p != nullptr)
    g_in_use.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void uncount(void* p) {
  if (p != nullptr)
    g_in_use.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

long counted_heap_in_use() { return g_in_use.load(std::memory_order_relaxed); }

extern "C" {

void* malloc(std::size_t size) { return counted(libc().malloc(size)); }

void* calloc(std::size_t n, std::size_t size) { return counted(libc().calloc(n, size)); }

void* realloc(void* p, std::size_t size) {
  const long before = p != nullptr ? static_cast<long>(malloc_usable_size(p)) : 0;
  void* q = libc().realloc(p, size);
  if (q == nullptr) {
    // Failed (the old block stays), or freed it for a size of 0.
    if (size == 0 && p != nullptr) g_in_use.fetch_sub(before, std::memory_order_relaxed);
    return q;
  }
  g_in_use.fetch_add(static_cast<long>(malloc_usable_size(q)) - before, std::memory_order_relaxed);
  return q;
}

// musl's aligned_alloc, memalign and posix_memalign refuse to work beside a
// replaced malloc unless aligned_alloc is replaced too; the other two call it.
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return counted(libc().aligned_alloc(alignment, size));
}

void free(void* p) {
  uncount(p);
  libc().free(p);
}

}  // extern "C"
