// float32 NumPy arrays as the session's native code reads and makes them. The
// session's per-channel state is ordinary NumPy arrays in its attributes, so
// a host may read or rebind them; the native code reads whatever they hold as
// contiguous float32 samples and publishes new arrays in their place.
#pragma once

#include <cstdint>

#include "audio/py.h"

namespace ferrow {

// A read-only view of an array-like object's samples as contiguous float32
// (converted by NumPy when it is anything else), held for the view's life.
class FloatView {
 public:
  FloatView(PyObject* module, PyObject* object);
  ~FloatView();
  FloatView(const FloatView&) = delete;
  FloatView& operator=(const FloatView&) = delete;

  const float* data() const { return static_cast<const float*>(buffer_.buf); }
  int64_t size() const { return static_cast<int64_t>(buffer_.len / 4); }

 private:
  py::Ref array_;
  Py_buffer buffer_{};
};

// A new float32 array of `n` samples and where its samples lie, to be filled
// before it is handed to anyone.
struct NewFloats {
  py::Ref array;
  float* data = nullptr;
};
NewFloats newFloats(PyObject* module, int64_t n);

// A new float32 array holding a copy of `n` samples.
py::Ref floatsOf(PyObject* module, const float* samples, int64_t n);

}  // namespace ferrow
