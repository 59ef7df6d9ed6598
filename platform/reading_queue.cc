/*
 * Gives out each band for layout first, in band order, then the found units longest first; next()
 * blocks until found() adds units or reports the last band.
 */
#include "platform/reading_queue.h"

namespace pallix::platform {

std::optional<ReadingJob> ReadingQueue::next() {
  MutexLock lock(mu_);
  if (next_band_ < band_count_) return ReadingJob{next_band_++, std::nullopt};
  more_.wait(lock.native(), [&]() REQUIRES(mu_) { return !units_.empty() || unfound_ == 0; });
  if (units_.empty()) return std::nullopt;
  const Unit unit = units_.top();
  units_.pop();
  return ReadingJob{unit.band, unit.index};
}

void ReadingQueue::found(std::size_t band, const std::vector<long>& lengths) {
  {
    MutexLock lock(mu_);
    for (std::size_t i = 0; i < lengths.size(); ++i) units_.push({lengths[i], band, i});
    --unfound_;
  }
  // Every waiter is woken, since the report from the last band must release all the threads still
  // waiting.
  more_.notify_all();
}

}  // namespace pallix::platform
