#pragma once

#include <cstddef>
#include <cstdint>

// Heap accounting of the benchmark host, and the memory-fault tests' failing
// heap. The executable replaces malloc, calloc, realloc, free and every form
// of operator new and delete, so every allocation in the process is seen: the
// plug-in's own, jsoncpp's (which takes its strings from malloc) and the C++
// library's. Under AddressSanitizer, whose run-time owns malloc, only operator
// new and delete are replaced (they forward to its malloc and free); under
// ThreadSanitizer nothing is. Single-threaded use only: the counters are plain
// (relaxed) so they add no locked instructions, and word-sized so they need no
// library for atomics on a 32-bit target.
namespace bench {

struct HeapCounts {
  uint64_t allocations = 0;  // malloc, calloc, realloc of a new block, aligned forms
  uint64_t new_calls = 0;    // operator new of any form (also counted in allocations)
  uint64_t frees = 0;        // free of a block (operator delete included)
  int64_t live_bytes = 0;    // usable bytes in use, while byte tracking is on
};

// The counts since the process started.
HeapCounts heap_counts();

// Whether live_bytes follows allocations. Off by default: looking up a
// block's size costs instructions that would show in the instruction counts.
void track_heap_bytes(bool on);

// Whether the counting allocator is in place (it is left out of sanitizer
// builds, whose run-time owns malloc).
bool heap_counting_available();

// Whether operator new is replaced (also under AddressSanitizer), so that
// fail_allocation reaches the C++ allocations at least.
bool operator_new_replaced();

// Makes the nth allocation from now fail (1: the next one), as an exhausted
// heap does: malloc, calloc, realloc and the aligned forms return null,
// operator new throws std::bad_alloc (its nothrow forms return null). Only that
// one fails; later ones succeed again. 0 disarms.
void fail_allocation(unsigned long nth);

// Whether the failure armed last has happened (disarming keeps the answer).
bool allocation_failed();

}  // namespace bench
