// The order in which the threads of one recognition take their work. Every
// band is laid out (which finds the units of text the engine reads one at a
// time) before any unit is read, and units are read longest first, as they
// are found, so that the threads finish together. A thread with no band
// left to lay out reads the units found so far, and waits while other
// threads may still find more. Any thread.
//
//   ReadingQueue queue(bands.size());
//   crew.run(threads, [&](size_t) {
//     while (std::optional<ReadingJob> job = queue.next()) {
//       if (!job->unit) queue.found(job->band, lengthsOf(layOut(job->band)));
//       else read(job->band, *job->unit);
//     }
//   });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <optional>
#include <queue>
#include <vector>

#include "common/mutex.h"

namespace pallix::platform {

struct ReadingJob {
  std::size_t band = 0;
  std::optional<std::size_t> unit;  // none: lay the band out
};

class ReadingQueue {
 public:
  explicit ReadingQueue(std::size_t bands) : band_count_(bands), unfound_(bands) {}

  // The next job; none when every band is laid out and every unit given out.
  // Waits while no job is free but a band being laid out may bring units.
  std::optional<ReadingJob> next();

  // The units one band's layout found, by their lengths (any measure of the
  // time each takes), in the band's own order; called once per band given
  // out for layout, with no units when the layout failed.
  void found(std::size_t band, const std::vector<long>& lengths);

 private:
  struct Unit {
    long length;
    std::size_t band, index;
    bool operator<(const Unit& o) const { return length < o.length; }
  };

  Mutex mu_;
  std::condition_variable more_;
  std::size_t next_band_ GUARDED_BY(mu_) = 0;
  const std::size_t band_count_;
  std::size_t unfound_ GUARDED_BY(mu_);  // bands whose units are not yet known
  std::priority_queue<Unit> units_ GUARDED_BY(mu_);
};

}  // namespace pallix::platform
