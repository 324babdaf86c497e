#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Runs code on threads with small stacks of a given size, as a host thread
// with a small stack would, and measures how much of the stack it used.
// Each stack has an inaccessible region right below it, so running past it
// ends the process with SIGSEGV instead of writing over other memory, and is
// filled with a pattern first; the use is read from what is left of it.
namespace stack_probe {

struct Use {
  // Bytes below the thread function's own frame that the code touched.
  std::size_t by_code = 0;
  // Bytes of the whole stack touched, the C library's thread set-up included.
  std::size_t whole = 0;
};

// Runs fn on a new thread whose stack has `bytes` usable bytes.
Use run_on_stack(std::size_t bytes, const std::function<void()>& fn);

// One thread with a stack of `bytes` usable bytes that runs one job after
// another, for callers that run many short jobs (a new thread per job costs
// far more than the job).
class SmallStackThread {
 public:
  explicit SmallStackThread(std::size_t bytes);
  ~SmallStackThread();
  SmallStackThread(const SmallStackThread&) = delete;
  SmallStackThread& operator=(const SmallStackThread&) = delete;

  // Runs fn on the thread and waits until it has returned.
  void run(const std::function<void()>& fn);
  // The deepest the stack has been used since the thread started (whole
  // stack), over all jobs so far.
  std::size_t deepest_use() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace stack_probe
