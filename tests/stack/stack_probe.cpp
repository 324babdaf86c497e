#include "stack/stack_probe.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace stack_probe {
namespace {

constexpr uint32_t kPattern = 0x5A17C0DEu;

struct Job {
  const std::function<void()>* fn;
  uintptr_t frame = 0;  // the thread function's own frame
};

void* thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  (*job->fn)();
  return nullptr;
}

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The smallest stack the C library takes for a thread. On some targets it is
// larger than the stacks under test; the surplus then lies in the
// inaccessible region.
std::size_t stack_min() {
  const long min = sysconf(_SC_THREAD_STACK_MIN);
  return min > 0 ? static_cast<std::size_t>(min) : static_cast<std::size_t>(PTHREAD_STACK_MIN);
}

// Lowest address in [from, to) whose word no longer holds the pattern. Read
// after the thread has ended, so no sanitizer's bookkeeping of that stack
// applies any more.
__attribute__((no_sanitize_address)) uintptr_t lowest_touched(const unsigned char* from,
                                                              const unsigned char* to) {
  for (const unsigned char* p = from; p + sizeof(kPattern) <= to; p += sizeof(kPattern)) {
    uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    if (word != kPattern) return reinterpret_cast<uintptr_t>(p);
  }
  return reinterpret_cast<uintptr_t>(to);
}

void check(int err, const char* what) {
  if (err != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(err));
}

}  // namespace

Use run_on_stack(std::size_t bytes, const std::function<void()>& fn) {
  const std::size_t page = page_size();
  const std::size_t usable = round_up(bytes, page);
  const std::size_t total = round_up(usable > stack_min() ? usable : stack_min(), page) + page;
  const std::size_t guard = total - usable;

  void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::runtime_error("mmap of a thread stack failed");
  auto* base = static_cast<unsigned char*>(map);
  auto* top = base + total;
  for (unsigned char* p = base + guard; p < top; p += sizeof(kPattern)) {
    std::memcpy(p, &kPattern, sizeof(kPattern));
  }
  if (mprotect(base, guard, PROT_NONE) != 0) {
    munmap(map, total);
    throw std::runtime_error("mprotect of a stack guard failed");
  }

  Job job{&fn};
  pthread_attr_t attr;
  check(pthread_attr_init(&attr), "pthread_attr_init");
  int err = pthread_attr_setstack(&attr, base, total);
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  if (err == 0) err = pthread_join(thread, nullptr);
  if (err != 0) {
    munmap(map, total);
    check(err, "thread on a small stack");
  }

  const uintptr_t lowest = lowest_touched(base + guard, top);
  munmap(map, total);
  Use use;
  use.whole = reinterpret_cast<uintptr_t>(top) - lowest;
  use.by_code = job.frame > lowest ? job.frame - lowest : 0;
  return use;
}

}  // namespace stack_probe
