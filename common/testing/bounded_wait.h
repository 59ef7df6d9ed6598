// Test support: waits that end. A test waits on threads, futures and blocking
// calls of the code under test; if that code hangs, a plain wait hangs the
// test run with it. These waits have a limit, and one that reaches it ends the
// test program with a sentence naming what never came, so the fault fails its
// test at once.
//
//   joinWithin(callers, "the callers to return");
//   Error e = getWithin(call, "the permit to be answered");
//   waitWithin(cv, lock, [&] { return done; }, "the task to finish");
//   callWithin("the queue to drain", [&] { workers.wait(); });
//   std::optional<int> status = reapWithin(pid);  // a child that hangs is killed
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace pallix {

// Long enough for a loaded machine (and the sanitizers, several times
// slower), short of the time CTest gives a whole test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kWaitLimit{300};
#else
inline constexpr std::chrono::seconds kWaitLimit{60};
#endif

[[noreturn]] inline void stillWaiting(const char* what, std::chrono::seconds limit) {
  std::fprintf(stderr, "still waiting for %s after %lld s: the test program ends here\n", what,
               static_cast<long long>(limit.count()));
  std::fflush(stderr);
  std::abort();
}

// Ends the program if it is still alive `limit` after it was made; its end
// (the wait it watched returned) lets it go.
class Watchdog {
 public:
  explicit Watchdog(const char* what, std::chrono::seconds limit = kWaitLimit)
      : thread_([this, what, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) stillWaiting(what, limit);
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the fields it reads are made
};

// Runs `call` (a blocking call of the code under test) and returns what it
// returns, or ends the program if it has not returned within `limit`.
template <class F>
decltype(auto) callWithin(const char* what, F&& call, std::chrono::seconds limit = kWaitLimit) {
  Watchdog watch(what, limit);
  return std::forward<F>(call)();
}

inline void joinWithin(std::thread& thread, const char* what,
                       std::chrono::seconds limit = kWaitLimit) {
  callWithin(
      what, [&] { thread.join(); }, limit);
}

// Joins every thread of `threads` (a container of std::thread), all within one
// limit.
template <class Threads>
requires requires(Threads& ts) { ts.begin()->join(); }
void joinWithin(Threads& threads, const char* what, std::chrono::seconds limit = kWaitLimit) {
  callWithin(
      what,
      [&] {
        for (std::thread& t : threads) t.join();
      },
      limit);
}

template <class T>
T getWithin(std::future<T>& future, const char* what, std::chrono::seconds limit = kWaitLimit) {
  if (future.wait_for(limit) != std::future_status::ready) stillWaiting(what, limit);
  return future.get();
}

template <class T>
T getWithin(std::future<T>&& future, const char* what, std::chrono::seconds limit = kWaitLimit) {
  return getWithin(future, what, limit);
}

template <class Lock, class Predicate>
void waitWithin(std::condition_variable& cv, Lock& lock, Predicate done, const char* what,
                std::chrono::seconds limit = kWaitLimit) {
  if (!cv.wait_for(lock, limit, std::move(done))) stillWaiting(what, limit);
}

// The wait status of the child `pid` once it ended; nothing if it still ran
// after `limit`, when it is killed (and reaped) so that the test goes on to
// fail instead of waiting for it.
inline std::optional<int> reapWithin(pid_t pid, std::chrono::seconds limit = kWaitLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace pallix
