/*
 * Keeps a channel's history as views into an oversized backing array: while `kept` still holds the
 * view last published, a chunk is copied in place past its end; otherwise the latest samples of
 * whatever `kept` holds, followed by the chunk, go into a fresh backing.
 */
#include "audio/kept.h"

#include <algorithm>
#include <cstring>

#include "audio/arrays.h"

namespace ferrow {

using py::Ref;

namespace {

void copySamples(float* to, const float* from, int64_t n) {
  if (n > 0) std::memcpy(to, from, static_cast<size_t>(n) * sizeof(float));
}

}  // namespace

Ref KeptHistory::append(PyObject* module, PyObject* current, const float* samples, int64_t n,
                        int64_t limit) {
  limit = std::max<int64_t>(limit, 0);
  // Identity, not contents: a host that rebound the history takes the copying path.
  bool ours = published_ && current == published_.get();
  if (ours && end_ + n <= capacity_) {
    copySamples(data_ + end_, samples, n);
    end_ += n;
    // The start moves forward so that the view never holds more than `limit` samples.
    begin_ = std::max(begin_, end_ - limit);
  } else {
    FloatView before(module, current);
    // Example: limit 1000, 900 samples before and n 320: total 1000, all 320 from the chunk, the
    // last 680 from before, in a backing of 2000.
    int64_t total = std::min(before.size() + n, limit);
    int64_t fromChunk = std::min(n, total);
    int64_t fromBefore = total - fromChunk;
    NewFloats fresh = newFloats(module, std::max(2 * limit, total));
    copySamples(fresh.data, before.data() + (before.size() - fromBefore), fromBefore);
    copySamples(fresh.data + fromBefore, samples + (n - fromChunk), fromChunk);
    backing_ = std::move(fresh.array);
    data_ = fresh.data;
    capacity_ = std::max(2 * limit, total);
    begin_ = 0;
    end_ = total;
  }
  published_ = Ref::checked(PySequence_GetSlice(backing_.get(), static_cast<Py_ssize_t>(begin_),
                                                static_cast<Py_ssize_t>(end_)));
  return Ref::addRef(published_.get());
}

}  // namespace ferrow
