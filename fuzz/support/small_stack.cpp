#include "support/small_stack.h"

#include <cstdio>
#include <cstdlib>

#include "probes/stack_probe.h"

namespace fuzz {
namespace {

// One thread for all inputs, never ended: a new thread per input would cost
// far more than most inputs do.
stack_probe::SmallStackThread& input_thread() {
  static stack_probe::SmallStackThread* const thread = [] {
    auto* t = new stack_probe::SmallStackThread(kInputStack);
    if (std::getenv("PK36_FUZZ_STACK_REPORT") != nullptr) {
      std::atexit([] {
        std::fprintf(stderr, "deepest stack use of the inputs: %zu of %zu bytes\n",
                     input_thread().deepest_use(), kInputStack);
      });
    }
    return t;
  }();
  return *thread;
}

}  // namespace

void on_small_stack(const std::function<void()>& fn) { input_thread().run(fn); }

}  // namespace fuzz
