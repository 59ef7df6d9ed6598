// A bounded stock of costly things (a text recognition engine with its
// model loaded) lent to whichever thread needs one for a while. At most
// `most` are ever made and kept; a thread that asks while all are out waits
// for the next one given back. However many threads ask at once, the memory
// they hold stays that of `most` things.
//
//   Lender<Engine> engines(8, [] { return makeEngine(); });
//   if (auto engine = engines.borrow()) engine->read(...);  // given back here
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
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

  Lender(std::size_t most, Make make) : most_(most < 1 ? 1 : most), make_(std::move(make)) {}
  Lender(const Lender&) = delete;
  Lender& operator=(const Lender&) = delete;

  // The thing given back last when one is in stock; else a new one while
  // fewer than `most` exist; else the next one given back. An empty loan
  // when a new one could not be made.
  Loan borrow() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    returned_.wait(lock.native(), [&]() REQUIRES(mu_) { return !stock_.empty() || made_ < most_; });
    if (!stock_.empty()) {
      std::unique_ptr<T> thing = std::move(stock_.back());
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

  // Things made and kept so far, lent out or in stock.
  std::size_t made() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return made_;
  }

 private:
  void giveBack(std::unique_ptr<T> thing) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      stock_.push_back(std::move(thing));
    }
    returned_.notify_one();
  }

  const std::size_t most_;
  const Make make_;
  mutable Mutex mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<T>> stock_ GUARDED_BY(mu_);
  std::size_t made_ GUARDED_BY(mu_) = 0;
};

}  // namespace pallix
