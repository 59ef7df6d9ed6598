// A bounded stock of costly things (a text recognition engine with its
// model loaded) lent to whichever thread needs one for a while. At most
// `most` are ever made and kept; a thread that asks while all are out waits
// for the next one given back. However many threads ask at once, the memory
// they hold stays that of `most` things. A lender may also end the things
// nobody has borrowed for a while, so that an idle process gives their memory
// back, and make them again when they are next asked for.
//
//   Lender<Engine> engines(8, [] { return makeEngine(); });
//   if (auto engine = engines.borrow()) engine->read(...);  // given back here
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace pallix {

template <class T>
class Lender {
 public:
  // Makes a thing; null when it cannot be made (nothing is then kept).
  using Make = std::function<std::unique_ptr<T>()>;

  class Loan {
   public:
    Loan() = default;
    Loan(Loan&& other) noexcept : lender_(other.lender_), thing_(std::move(other.thing_)) {
      other.lender_ = nullptr;
    }
    Loan& operator=(Loan&&) = delete;
    ~Loan() {
      if (thing_) lender_->giveBack(std::move(thing_));
    }
    explicit operator bool() const { return thing_ != nullptr; }
    T* operator->() const { return thing_.get(); }
    T& operator*() const { return *thing_; }

   private:
    friend class Lender;
    Loan(Lender* lender, std::unique_ptr<T> thing) : lender_(lender), thing_(std::move(thing)) {}
    Lender* lender_ = nullptr;
    std::unique_ptr<T> thing_;
  };

  // Ending things idle for a while: a thing left in stock `after` its last
  // loan is ended (on a thread of the lender's own), and then `ended` is
  // called, with no thing in hand, to give back what their end freed.
  struct Idle {
    std::chrono::steady_clock::duration after{};
    std::function<void()> ended;
  };

  Lender(std::size_t most, Make make) : most_(most < 1 ? 1 : most), make_(std::move(make)) {}
  Lender(std::size_t most, Make make, Idle idle) : Lender(most, std::move(make)) {
    idle_ = std::move(idle);
    ender_ = std::thread([this] { endIdle(); });
  }
  ~Lender() {
    {
      MutexLock lock(mu_);
      stopping_ = true;
    }
    returned_.notify_all();
    if (ender_.joinable()) ender_.join();
  }
  Lender(const Lender&) = delete;
  Lender& operator=(const Lender&) = delete;

  // The thing given back last when one is in stock; else a new one while
  // fewer than `most` exist; else the next one given back. An empty loan
  // when a new one could not be made.
  Loan borrow() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    returned_.wait(lock.native(), [&]() REQUIRES(mu_) { return !stock_.empty() || made_ < most_; });
    if (!stock_.empty()) {
      std::unique_ptr<T> thing = std::move(stock_.back().thing);
      stock_.pop_back();
      return Loan(this, std::move(thing));
    }
    ++made_;  // its place is taken while it is made, outside the lock
    lock.unlock();
    std::unique_ptr<T> thing = make_();
    if (!thing) {
      lock.lock();
      --made_;
      lock.unlock();
      returned_.notify_one();
      return Loan();
    }
    return Loan(this, std::move(thing));
  }

  // Things made and kept, lent out or in stock.
  std::size_t made() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return made_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Kept {
    std::unique_ptr<T> thing;
    Clock::time_point since;  // given back
  };

  void giveBack(std::unique_ptr<T> thing) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      stock_.push_back({std::move(thing), Clock::now()});
    }
    // All: the ender as well as a borrower may be waiting.
    returned_.notify_all();
  }

  // The ender's work: the stock is lent from its back, so its front holds
  // the thing idle longest; that one is ended once idle long enough.
  void endIdle() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!stopping_) {
      if (stock_.empty()) {
        returned_.wait(lock.native());
        continue;
      }
      const Clock::time_point due = stock_.front().since + idle_.after;
      if (Clock::now() < due) {
        returned_.wait_until(lock.native(), due);
        continue;
      }
      std::vector<std::unique_ptr<T>> ending;
      while (!stock_.empty() && stock_.front().since + idle_.after <= Clock::now()) {
        ending.push_back(std::move(stock_.front().thing));
        stock_.erase(stock_.begin());
        --made_;
      }
      lock.unlock();
      returned_.notify_all();  // their places are free again
      ending.clear();
      if (idle_.ended) idle_.ended();
      lock.lock();
    }
  }

  const std::size_t most_;
  const Make make_;
  Idle idle_;
  mutable Mutex mu_;
  std::condition_variable returned_;
  std::vector<Kept> stock_ GUARDED_BY(mu_);
  std::size_t made_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread ender_;  // with idle ending only
};

}  // namespace pallix
