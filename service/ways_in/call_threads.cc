#include "service/ways_in/call_threads.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

namespace pallix {

namespace {

// How long a thread that came free looks at its slot before it sleeps: under
// load the next request comes within this, and a sleeping thread costs the
// one handing on a wake-up.
constexpr auto kLookBeforeSleep = std::chrono::microseconds(30);

}  // namespace

struct callThreads::slot {
  Mutex mu;
  std::condition_variable handed;
  std::function<void()> task GUARDED_BY(mu);
  bool sleeping GUARDED_BY(mu) = false;
  std::atomic<bool> full{false};  // a task (or the word to end) is in `task`
};

callThreads::callThreads(std::chrono::milliseconds keepIdle) : keepIdle_(keepIdle) {}

callThreads::~callThreads() {
  MutexLock lock(mu_);
  stopping_ = true;
  for (slot* s : free_) {
    MutexLock own(s->mu);
    s->full = true;  // with no task: the thread ends
    if (s->sleeping) s->handed.notify_one();
  }
  free_.clear();
  ended_.wait(lock.native(), [this]() REQUIRES(mu_) { return threads_ == 0; });
}

std::size_t callThreads::threads() const {
  MutexLock lock(mu_);
  return threads_;
}

std::size_t callThreads::free() const {
  MutexLock lock(mu_);
  return free_.size();
}

void callThreads::run(std::function<void()> task) {
  slot* s = nullptr;
  {
    MutexLock lock(mu_);
    if (!free_.empty()) {
      s = free_.back();
      free_.pop_back();
    } else {
      ++threads_;
    }
  }
  if (s) {
    MutexLock own(s->mu);
    s->task = std::move(task);
    s->full = true;
    if (s->sleeping) s->handed.notify_one();
    return;
  }
  // The task stays here until the thread has started: when it cannot start,
  // what was handed to it is gone with it, and the task must still be run.
  auto handoff = std::make_shared<std::function<void()>>(std::move(task));
  try {
    std::thread([this, handoff] { work(std::move(*handoff)); }).detach();
  } catch (const std::system_error&) {
    MutexLock lock(mu_);
    --threads_;
    if (threads_ > 0) return waiting_.push_back(std::move(*handoff));
    lock.unlock();
    (*handoff)();
  }
}

void callThreads::work(std::function<void()> first) {
  slot mine;
  for (auto task = std::move(first); task; task = next(mine)) {
    task();
    task = nullptr;  // what it holds goes before the thread takes more
    ++done_;
  }
  MutexLock lock(mu_);
  if (--threads_ == 0) ended_.notify_all();
}

std::function<void()> callThreads::next(slot& mine) {
  {
    MutexLock lock(mu_);
    if (!waiting_.empty()) {
      auto task = std::move(waiting_.front());
      waiting_.pop_front();
      return task;
    }
    if (stopping_) return {};
    mine.full = false;
    free_.push_back(&mine);
  }
  const auto lookUntil = std::chrono::steady_clock::now() + kLookBeforeSleep;
  while (!mine.full.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < lookUntil)
    std::this_thread::yield();
  MutexLock own(mine.mu);
  mine.sleeping = true;
  const bool handed =
      mine.handed.wait_for(own.native(), keepIdle_, [&] { return mine.full.load(); });
  mine.sleeping = false;
  if (!handed) {
    // Idle too long: leave the free list, unless a task is being handed in
    // right now, which is then waited for.
    own.unlock();
    {
      MutexLock lock(mu_);
      auto at = std::find(free_.begin(), free_.end(), &mine);
      if (at != free_.end()) {
        free_.erase(at);
        return {};
      }
    }
    own.lock();
    mine.sleeping = true;
    mine.handed.wait(own.native(), [&] { return mine.full.load(); });
    mine.sleeping = false;
  }
  return std::move(mine.task);
}

}  // namespace pallix
