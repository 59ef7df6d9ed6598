#include "audio/arrays.h"

#include <bit>
#include <cstring>

#include "audio/classes.h"

namespace ferrow {

using py::Ref;

namespace {

// A buffer that already holds contiguous native float32 samples.
bool isFloat32(const Py_buffer& buffer) {
  return buffer.itemsize == 4 && buffer.format != nullptr &&
         (std::strcmp(buffer.format, "f") == 0 || std::strcmp(buffer.format, "=f") == 0 ||
          (std::endian::native == std::endian::little && std::strcmp(buffer.format, "<f") == 0));
}

}  // namespace

FloatView::FloatView(PyObject* module, PyObject* object) {
  // The session's own arrays are read as they are, without a call into NumPy.
  if (PyObject_CheckBuffer(object)) {
    if (PyObject_GetBuffer(object, &buffer_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0) {
      if (isFloat32(buffer_)) return;
      PyBuffer_Release(&buffer_);
    } else {
      PyErr_Clear();
    }
    buffer_ = Py_buffer{};
  }
  Ref np = global(module, "np");
  array_ = py::callMethod(np.get(), "ascontiguousarray", {object},
                          {{"dtype", py::getAttr(np.get(), "float32").get()}});
  py::check(PyObject_GetBuffer(array_.get(), &buffer_, PyBUF_C_CONTIGUOUS));
}

FloatView::~FloatView() {
  if (buffer_.obj != nullptr && py::mayTouchPython()) PyBuffer_Release(&buffer_);
}

NewFloats newFloats(PyObject* module, int64_t n) {
  Ref np = global(module, "np");
  NewFloats out;
  out.array = py::callMethod(np.get(), "empty", {py::integer(n).get()},
                             {{"dtype", py::getAttr(np.get(), "float32").get()}});
  Py_buffer buffer;
  py::check(PyObject_GetBuffer(out.array.get(), &buffer, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE));
  // The array owns its samples and is never resized: they stay where they are.
  out.data = static_cast<float*>(buffer.buf);
  PyBuffer_Release(&buffer);
  return out;
}

Ref floatsOf(PyObject* module, const float* samples, int64_t n) {
  NewFloats out = newFloats(module, n);
  if (n > 0) std::memcpy(out.data, samples, static_cast<size_t>(n) * sizeof(float));
  return std::move(out.array);
}

}  // namespace ferrow
