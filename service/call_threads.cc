#include "service/call_threads.h"

#include <system_error>
#include <thread>

namespace pallix {

callThreads::callThreads(std::chrono::milliseconds keepIdle) : keepIdle_(keepIdle) {}

callThreads::~callThreads() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t callThreads::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void callThreads::run(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    // Every queued task needs a thread of its own that is free now.
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
      return;
    }
    ++threads_;
  }
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    std::unique_lock lock(mu_);
    --threads_;
    if (threads_ > 0) return;  // a running thread takes it when it comes free
    auto mine = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    mine();
  }
}

void callThreads::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, keepIdle_, [this] {
        return !queue_.empty() || stopping_;
      });
      --idle_;
      if (!woken || queue_.empty()) break;  // idle too long, or stopping with nothing left
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the thread looks for more
    lock.lock();
  }
  if (--threads_ == 0) ended_.notify_all();
}

}  // namespace pallix
