// Pictures of the program's windows written as PNG files on a thread of its
// own, so that drawing them into pixels and compressing them never holds up
// the main thread. Only the newest picture waiting for each window is kept:
// when the writer falls behind, older ones are dropped, not queued up.
// Files are "FOLDER/KIND-N.png", N counting from 0 per kind in the order
// written. Any thread.
#pragma once

#include <condition_variable>
#include <map>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "platform/canvas.h"

namespace pallix::platform {

class SnapshotWriter {
 public:
  explicit SnapshotWriter(std::string folder);
  ~SnapshotWriter();  // writes what waits, then stops
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  // Queues the picture of one window (a window number), replacing one of
  // that window still waiting.
  void write(int window, const std::string& kind, Drawing drawing, double scale);
  // Waits until nothing is waiting or being written.
  void flush();

 private:
  struct Job {
    std::string kind;
    Drawing drawing;
    double scale = 1;
  };
  void run();

  const std::string folder_;
  Mutex mu_;
  std::condition_variable cv_;
  std::map<int, Job> waiting_ GUARDED_BY(mu_);
  bool busy_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  // The writer thread only: files per kind so far, and the window written
  // last (windows take turns, so a slow one cannot starve the others).
  std::map<std::string, int> counts_;
  int last_ = 0;
  std::thread thread_;
};

}  // namespace pallix::platform
