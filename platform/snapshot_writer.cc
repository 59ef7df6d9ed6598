/*
 * Runs one writer thread that takes queued window pictures from a map keyed by window number,
 * renders each at its scale and saves it as a PNG. write() replaces any entry already waiting for
 * the same window, flush() blocks until the map is empty and nothing is mid-write, and the
 * destructor drains the map before it joins the thread.
 */
#include "platform/snapshot_writer.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "platform/image.h"

namespace pallix::platform {

SnapshotWriter::SnapshotWriter(std::string folder)
    : folder_(std::move(folder)), thread_([this] { run(); }) {}

SnapshotWriter::~SnapshotWriter() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void SnapshotWriter::write(int window, const std::string& kind, Drawing drawing, double scale) {
  {
    MutexLock lock(mu_);
    waiting_[window] = Job{kind, std::move(drawing), scale};
  }
  cv_.notify_all();
}

void SnapshotWriter::flush() {
  MutexLock lock(mu_);
  cv_.wait(lock.native(), [this]() REQUIRES(mu_) { return waiting_.empty() && !busy_; });
}

void SnapshotWriter::run() {
  MutexLock lock(mu_);
  for (;;) {
    cv_.wait(lock.native(), [this]() REQUIRES(mu_) { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, and all written
    // Takes the first window numbered above the one written last, wrapping to the lowest: with
    // windows 2 and 5 waiting and last_ at 2, window 5 goes next.
    auto next = waiting_.upper_bound(last_);
    if (next == waiting_.end()) next = waiting_.begin();
    last_ = next->first;
    Job job = std::move(next->second);
    waiting_.erase(next);
    busy_ = true;
    // Unlocked while rendering and saving, so write() and flush() callers are not held up by the
    // file work.
    lock.unlock();
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string path = fmt::format("{}/{}-{}.png", folder_, job.kind, counts_[job.kind]++);
    if (Error e = writePng(job.drawing.render(job.scale), path))
      std::fprintf(stderr, "snapshot %s: %s\n", path.c_str(), e.message().c_str());
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace pallix::platform
