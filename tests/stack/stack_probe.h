#pragma once

#include <cstddef>
#include <functional>

// Runs code on a thread of its own whose stack is exactly a given size, as a
// host thread with a small stack would, and measures how much of it the code
// used.
namespace stack_probe {

struct Use {
  // Bytes below the thread function's own frame that the code touched.
  std::size_t by_code = 0;
  // Bytes of the whole stack touched, the C library's thread set-up included.
  std::size_t whole = 0;
};

// Runs fn on a new thread whose stack has `bytes` usable bytes with an
// inaccessible region right below them, so running past them ends the
// process with SIGSEGV instead of writing over other memory. The stack is
// filled with a pattern first; the use is read from what is left of it.
Use run_on_stack(std::size_t bytes, const std::function<void()>& fn);

}  // namespace stack_probe
