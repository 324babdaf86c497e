#include "probes/alloc_counter.h"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#define PK36_HAS_FEATURE(x) __has_feature(x)
#else
#define PK36_HAS_FEATURE(x) 0
#endif
// PK36_BENCH_COUNT_HEAP: malloc and its kin are replaced (not under a
// sanitizer, whose run-time owns them). PK36_BENCH_REPLACE_NEW: operator new
// and delete are (also under AddressSanitizer, which allows it).
#if defined(__SANITIZE_THREAD__) || PK36_HAS_FEATURE(thread_sanitizer)
#define PK36_BENCH_COUNT_HEAP 0
#define PK36_BENCH_REPLACE_NEW 0
#elif defined(__SANITIZE_ADDRESS__) || PK36_HAS_FEATURE(address_sanitizer)
#define PK36_BENCH_COUNT_HEAP 0
#define PK36_BENCH_REPLACE_NEW 1
#else
#define PK36_BENCH_COUNT_HEAP 1
#define PK36_BENCH_REPLACE_NEW 1
#endif

namespace {

std::atomic<unsigned long> g_allocations{0};
std::atomic<unsigned long> g_new_calls{0};
std::atomic<unsigned long> g_frees{0};
std::atomic<long> g_live_bytes{0};
std::atomic<bool> g_track_bytes{false};
// Allocations left until the one armed to fail (0: none armed).
std::atomic<unsigned long> g_fail_countdown{0};
std::atomic<bool> g_failed{false};

// Not a locked increment: the benchmarks run on one thread, and a locked
// instruction per allocation would distort the timings.
template <typename T>
inline void bump(std::atomic<T>& counter, T by) {
  counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// Whether this allocation is the one armed to fail.
[[maybe_unused]] inline bool fails_now() {
  const unsigned long left = g_fail_countdown.load(std::memory_order_relaxed);
  if (left == 0) return false;
  g_fail_countdown.store(left - 1, std::memory_order_relaxed);
  if (left != 1) return false;
  g_failed.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace

namespace bench {

HeapCounts heap_counts() {
  HeapCounts c;
  c.allocations = g_allocations.load(std::memory_order_relaxed);
  c.new_calls = g_new_calls.load(std::memory_order_relaxed);
  c.frees = g_frees.load(std::memory_order_relaxed);
  c.live_bytes = g_live_bytes.load(std::memory_order_relaxed);
  return c;
}

void track_heap_bytes(bool on) { g_track_bytes.store(on, std::memory_order_relaxed); }

bool heap_counting_available() { return PK36_BENCH_COUNT_HEAP != 0; }

bool operator_new_replaced() { return PK36_BENCH_REPLACE_NEW != 0; }

void fail_allocation(unsigned long nth) {
  if (nth != 0) g_failed.store(false, std::memory_order_relaxed);
  g_fail_countdown.store(nth, std::memory_order_relaxed);
}

bool allocation_failed() { return g_failed.load(std::memory_order_relaxed); }

}  // namespace bench

#if PK36_BENCH_COUNT_HEAP

#if defined(__GLIBC__)
// glibc's own allocator, under the names it exports for exactly this use.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

void* libc_malloc(std::size_t size) { return __libc_malloc(size); }
void* libc_calloc(std::size_t n, std::size_t size) { return __libc_calloc(n, size); }
void* libc_realloc(void* p, std::size_t size) { return __libc_realloc(p, size); }
void* libc_memalign(std::size_t alignment, std::size_t size) {
  return __libc_memalign(alignment, size);
}
void libc_free(void* p) { __libc_free(p); }

std::size_t usable_size(void* p) { return malloc_usable_size(p); }

}  // namespace

#else
// musl exports its allocator under no second name: take the definitions that
// come after this program's. Its aligned_alloc works beside a replaced
// malloc because this file replaces aligned_alloc too.
namespace {

template <typename F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void* libc_malloc(std::size_t size) {
  static const auto f = next_definition<void* (*)(std::size_t)>("malloc");
  return f(size);
}
void* libc_calloc(std::size_t n, std::size_t size) {
  static const auto f = next_definition<void* (*)(std::size_t, std::size_t)>("calloc");
  return f(n, size);
}
void* libc_realloc(void* p, std::size_t size) {
  static const auto f = next_definition<void* (*)(void*, std::size_t)>("realloc");
  return f(p, size);
}
void* libc_memalign(std::size_t alignment, std::size_t size) {
  static const auto f = next_definition<void* (*)(std::size_t, std::size_t)>("aligned_alloc");
  return f(alignment, size);
}
void libc_free(void* p) {
  static const auto f = next_definition<void (*)(void*)>("free");
  f(p);
}

// musl's allocator (mallocng) reports the size asked for; the block it took
// is a slot of one of its size classes (in 16-byte units) holding that and a
// 4-byte header. The usable size is the slot less that header, as glibc's
// malloc_usable_size counts its rounding.
std::size_t usable_size(void* p) {
  static constexpr unsigned short kClasses[] = {
      1,   2,   3,   4,    5,    6,    7,    8,    9,    10,   12,   15,   18,   20,   25,   31,
      36,  42,  50,  63,   72,   84,   102,  127,  146,  170,  204,  255,  292,  340,  409,  511,
      584, 682, 818, 1023, 1169, 1364, 1637, 2047, 2340, 2730, 3276, 4095, 4680, 5460, 6552, 8191};
  constexpr std::size_t kUnit = 16;
  constexpr std::size_t kHeader = 4;
  const std::size_t asked = malloc_usable_size(p);
  const std::size_t units = (asked + kHeader + kUnit - 1) / kUnit;
  for (unsigned short c : kClasses) {
    if (c >= units) return c * kUnit - kHeader;
  }
  // Larger blocks are mapped pages of their own.
  return (asked + kHeader + 4095) / 4096 * 4096 - kHeader;
}

}  // namespace
#endif

#elif PK36_BENCH_REPLACE_NEW
// The sanitizer's allocator, under the names it intercepts.
namespace {

void* libc_malloc(std::size_t size) { return std::malloc(size); }
void* libc_memalign(std::size_t alignment, std::size_t size) {
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
void libc_free(void* p) { std::free(p); }
std::size_t usable_size(void* p) { return malloc_usable_size(p); }

}  // namespace
#endif

#if PK36_BENCH_REPLACE_NEW
namespace {

inline void* counted(void* p) {
  if (p != nullptr) {
    bump(g_allocations, 1UL);
    if (g_track_bytes.load(std::memory_order_relaxed)) {
      bump(g_live_bytes, static_cast<long>(usable_size(p)));
    }
  }
  return p;
}

inline void uncount(void* p) {
  if (p == nullptr) return;
  bump(g_frees, 1UL);
  if (g_track_bytes.load(std::memory_order_relaxed)) {
    bump(g_live_bytes, -static_cast<long>(usable_size(p)));
  }
}

void* new_block(std::size_t size) {
  bump(g_new_calls, 1UL);
  for (;;) {
    void* p = fails_now() ? nullptr : counted(libc_malloc(size == 0 ? 1 : size));
    if (p != nullptr) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* new_aligned_block(std::size_t size, std::align_val_t alignment) {
  bump(g_new_calls, 1UL);
  std::size_t a = static_cast<std::size_t>(alignment);
  if (a < sizeof(void*)) a = sizeof(void*);
  for (;;) {
    void* p = fails_now() ? nullptr : counted(libc_memalign(a, size == 0 ? 1 : size));
    if (p != nullptr) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void delete_block(void* p) noexcept {
  uncount(p);
  libc_free(p);
}

}  // namespace
#endif  // PK36_BENCH_REPLACE_NEW

#if PK36_BENCH_COUNT_HEAP
namespace {

bool valid_alignment(std::size_t alignment) {
  return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void*) == 0;
}

// The armed failure, as the C library reports an exhausted heap.
bool failed_with_enomem() {
  if (!fails_now()) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  if (failed_with_enomem()) return nullptr;
  return counted(libc_malloc(size));
}

void* calloc(std::size_t n, std::size_t size) noexcept {
  if (failed_with_enomem()) return nullptr;
  return counted(libc_calloc(n, size));
}

void* realloc(void* p, std::size_t size) noexcept {
  // A failed realloc leaves the block as it was.
  if (size != 0 && failed_with_enomem()) return nullptr;
  if (p == nullptr) return counted(libc_realloc(nullptr, size));
  const bool track = g_track_bytes.load(std::memory_order_relaxed);
  const long before = track ? static_cast<long>(usable_size(p)) : 0;
  void* q = libc_realloc(p, size);
  if (size == 0 && q == nullptr) {
    // glibc frees the block for a size of 0.
    bump(g_frees, 1UL);
    if (track) bump(g_live_bytes, -before);
    return q;
  }
  if (q != nullptr && track) {
    bump(g_live_bytes, static_cast<long>(usable_size(q)) - before);
  }
  return q;
}

void free(void* p) noexcept {
  uncount(p);
  libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  if (failed_with_enomem()) return nullptr;
  return counted(libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  if (failed_with_enomem()) return nullptr;
  return counted(libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (!valid_alignment(alignment)) return EINVAL;
  if (fails_now()) return ENOMEM;
  void* p = counted(libc_memalign(alignment, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
#endif  // PK36_BENCH_COUNT_HEAP

#if PK36_BENCH_REPLACE_NEW
void* operator new(std::size_t size) { return new_block(size); }
void* operator new[](std::size_t size) { return new_block(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return new_block(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return new_block(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return new_aligned_block(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return new_aligned_block(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return new_aligned_block(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return new_aligned_block(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { delete_block(p); }
void operator delete[](void* p) noexcept { delete_block(p); }
void operator delete(void* p, std::size_t) noexcept { delete_block(p); }
void operator delete[](void* p, std::size_t) noexcept { delete_block(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { delete_block(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { delete_block(p); }
void operator delete(void* p, std::align_val_t) noexcept { delete_block(p); }
void operator delete[](void* p, std::align_val_t) noexcept { delete_block(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { delete_block(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { delete_block(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { delete_block(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  delete_block(p);
}

#endif  // PK36_BENCH_REPLACE_NEW
