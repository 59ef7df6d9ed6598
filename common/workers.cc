#include "common/workers.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace pallix {

Error Workers::detachedThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return Error("no thread could be started: " + e.code().message());
  }
}

Workers::Workers(std::size_t most, Starter start, std::chrono::milliseconds keepIdle)
    : most_(most), start_(std::move(start)), keepIdle_(keepIdle) {}

Workers::~Workers() { wait(); }

Error Workers::submit(std::function<void()> task) {
  std::uint64_t id = 0;
  {
    MutexLock lock(mu_);
    id = nextId_++;
    queue_.push_back({id, std::move(task)});
    if (waiting_ >= queue_.size()) {  // an idle worker takes it now
      more_.notify_one();
      return {};
    }
    if (threads_ >= most_) return {};  // a running worker takes it in its turn
    ++threads_;
  }
  Error e = start_([this] { work(); });
  if (!e) return {};
  MutexLock lock(mu_);
  --threads_;
  if (threads_ > 0) return {};  // another worker will still take it
  auto mine =
      std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) { return q.id == id; });
  if (mine != queue_.end()) queue_.erase(mine);
  if (queue_.empty()) idle_.notify_all();
  return e;
}

void Workers::wait() {
  MutexLock lock(mu_);
  ending_ = true;
  more_.notify_all();
  idle_.wait(lock.native(), [this]() REQUIRES(mu_) { return threads_ == 0 && queue_.empty(); });
  ending_ = false;
}

void Workers::work() {
  MutexLock lock(mu_);
  for (;;) {
    while (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front().task);
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // whatever the task holds goes before the next one starts
      lock.lock();
    }
    if (ending_ || keepIdle_.count() == 0) break;
    ++waiting_;
    more_.wait_for(lock.native(), keepIdle_,
                   [this]() REQUIRES(mu_) { return !queue_.empty() || ending_; });
    --waiting_;
    if (queue_.empty()) break;
  }
  // Notified with the lock held: whoever waits cannot return (and destroy
  // this) before the worker is done with it.
  if (--threads_ == 0) idle_.notify_all();
}

}  // namespace pallix
