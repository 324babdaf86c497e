#pragma once

#include <cstddef>
#include <functional>

namespace fuzz {

// The stack each input runs on: half a board thread's 128 KiB. Instrumented
// frames are larger: measured with PK36_FUZZ_STACK_REPORT, the deepest input
// of the seed corpora and of a minute's fuzzing takes about 23 KiB of it
// under AddressSanitizer and UndefinedBehaviorSanitizer (a code-310 text at
// the depth bound), where uninstrumented the deepest entry point takes 14 KiB
// (BENCHMARKS.md). A path that took half a board thread's stack would thus
// fail here.
constexpr std::size_t kInputStack = 64 * 1024;

// Runs fn on the thread kept for the inputs, whose stack is kInputStack;
// running past it ends the process (the sanitizer reports a stack
// overflow). With PK36_FUZZ_STACK_REPORT set in the environment, the deepest
// use over all inputs is printed on standard error at exit.
void on_small_stack(const std::function<void()>& fn);

}  // namespace fuzz
