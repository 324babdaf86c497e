#include "probes/stack_probe.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace stack_probe {
namespace {

constexpr uint32_t kPattern = 0x5A17C0DEu;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The smallest stack the C library takes for a thread. On some targets it is
// larger than the stacks under test; the surplus then lies in the
// inaccessible region.
std::size_t stack_min() {
  const long min = sysconf(_SC_THREAD_STACK_MIN);
  return min > 0 ? static_cast<std::size_t>(min) : static_cast<std::size_t>(PTHREAD_STACK_MIN);
}

void check(int err, const char* what) {
  if (err != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(err));
}

// Lowest address in [from, to) whose word no longer holds the pattern. Read
// while no code runs on that stack (its thread has ended or waits), outside
// any sanitizer's bookkeeping of it, and left out of a fuzzer's coverage,
// whose comparisons it would only fill with the pattern.
#if defined(__clang__)
#define PK36_PROBE_UNINSTRUMENTED __attribute__((no_sanitize("address", "coverage")))
#else
#define PK36_PROBE_UNINSTRUMENTED __attribute__((no_sanitize_address))
#endif
PK36_PROBE_UNINSTRUMENTED uintptr_t lowest_touched(const unsigned char* from,
                                                   const unsigned char* to) {
  for (const unsigned char* p = from; p + sizeof(kPattern) <= to; p += sizeof(kPattern)) {
    uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    if (word != kPattern) return reinterpret_cast<uintptr_t>(p);
  }
  return reinterpret_cast<uintptr_t>(to);
}

// A thread stack of `bytes` usable bytes above an inaccessible region,
// filled with the pattern.
class Stack {
 public:
  explicit Stack(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t usable = round_up(bytes, page);
    total_ = round_up(usable > stack_min() ? usable : stack_min(), page) + page;
    guard_ = total_ - usable;
    void* map = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap of a thread stack failed");
    base_ = static_cast<unsigned char*>(map);
    for (unsigned char* p = base_ + guard_; p < top(); p += sizeof(kPattern)) {
      std::memcpy(p, &kPattern, sizeof(kPattern));
    }
    if (mprotect(base_, guard_, PROT_NONE) != 0) {
      munmap(base_, total_);
      throw std::runtime_error("mprotect of a stack guard failed");
    }
  }
  ~Stack() { munmap(base_, total_); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // Starts a thread on this stack.
  pthread_t start(void* (*entry)(void*), void* arg) {
    pthread_attr_t attr;
    check(pthread_attr_init(&attr), "pthread_attr_init");
    int err = pthread_attr_setstack(&attr, base_, total_);
    pthread_t thread{};
    if (err == 0) err = pthread_create(&thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    check(err, "thread on a small stack");
    return thread;
  }

  uintptr_t lowest_touched() const { return stack_probe::lowest_touched(base_ + guard_, top()); }
  uintptr_t top_address() const { return reinterpret_cast<uintptr_t>(top()); }

 private:
  unsigned char* top() const { return base_ + total_; }

  unsigned char* base_ = nullptr;
  std::size_t total_ = 0;
  std::size_t guard_ = 0;
};

struct Job {
  const std::function<void()>* fn;
  uintptr_t frame = 0;  // the thread function's own frame
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  (*job->fn)();
  return nullptr;
}

}  // namespace

Use run_on_stack(std::size_t bytes, const std::function<void()>& fn) {
  Stack stack(bytes);
  Job job{&fn};
  check(pthread_join(stack.start(run_job, &job), nullptr), "pthread_join");
  const uintptr_t lowest = stack.lowest_touched();
  Use use;
  use.whole = stack.top_address() - lowest;
  use.by_code = job.frame > lowest ? job.frame - lowest : 0;
  return use;
}

// Hand-over of jobs: each side first polls for a short while, since most
// jobs are far shorter than a sleeping thread takes to wake; then it sleeps.
// A job pointer set (under the mutex) hands a job over; cleared, it hands it
// back done.
struct SmallStackThread::State {
  static constexpr int kPolls = 200;

  explicit State(std::size_t bytes) : stack(bytes) {}

  template <typename Ready>
  void await(Ready ready, std::condition_variable& cv) {
    for (int i = 0; i < kPolls && !ready(); ++i) std::this_thread::yield();
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, ready);
  }

  static void* loop(void* arg) {
    auto* s = static_cast<State*>(arg);
    for (;;) {
      s->await([s] { return s->job.load() != nullptr || s->stop.load(); }, s->wake);
      const std::function<void()>* job = s->job.load();
      if (job == nullptr) return nullptr;
      (*job)();
      s->job.store(nullptr);
      { std::lock_guard<std::mutex> lock(s->mutex); }
      s->done.notify_one();
    }
  }

  Stack stack;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::atomic<const std::function<void()>*> job{nullptr};
  std::atomic<bool> stop{false};
  pthread_t thread{};
};

SmallStackThread::SmallStackThread(std::size_t bytes) : state_(new State(bytes)) {
  state_->thread = state_->stack.start(State::loop, state_.get());
}

SmallStackThread::~SmallStackThread() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop.store(true);
  }
  state_->wake.notify_one();
  pthread_join(state_->thread, nullptr);
}

void SmallStackThread::run(const std::function<void()>& fn) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->job.store(&fn);
  }
  state_->wake.notify_one();
  State* s = state_.get();
  s->await([s] { return s->job.load() == nullptr; }, s->done);
}

std::size_t SmallStackThread::deepest_use() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stack.top_address() - state_->stack.lowest_touched();
}

}  // namespace stack_probe
