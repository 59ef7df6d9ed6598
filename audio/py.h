// Small RAII helpers over the CPython C API, shared by every class of the
// ferrow_audio module. References are owned by `Ref`, whose factory names say
// whether they take over a reference or add one; `Error` means "a Python error
// is set" and is turned back into NULL (or -1) by `entry` at every boundary
// where CPython calls us, so no C++ exception ever reaches the interpreter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include <cstdarg>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace ferrow::py {

// Thrown after a CPython call failed: the error is already set in the
// interpreter and only needs to travel up to the entry point.
struct Error {};

// Whether this thread may call into the interpreter from a destructor: it
// holds the GIL and the interpreter is not shutting down. A daemon thread the
// interpreter ends unwinds without the GIL, perhaps after the interpreter's own
// thread-state bookkeeping is gone (when the GIL check alone answers yes).
inline bool mayTouchPython() { return Py_IsInitialized() && PyGILState_Check(); }

// An owned (strong) reference, released on destruction.
class Ref {
 public:
  Ref() = default;
  // Takes over a new reference; null stays null.
  static Ref steal(PyObject* object) { return Ref(object); }
  // Takes over the new reference a C API call returned; null means that call
  // failed and set an error.
  static Ref checked(PyObject* object) {
    if (object == nullptr) throw Error{};
    return Ref(object);
  }
  // Adds a reference to a borrowed object.
  static Ref addRef(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // A thread that the interpreter ends while it shuts down unwinds without
  // the GIL; its references are then left alone rather than touched.
  ~Ref() {
    if (object_ != nullptr && mayTouchPython()) Py_DECREF(object_);
  }

  PyObject* get() const { return object_; }
  // Hands the reference to the caller (for returning to CPython).
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

// Throws Error when a C API call that reports failure with -1 failed.
inline int check(int result) {
  if (result < 0) throw Error{};
  return result;
}

// Sets a Python error of `type` with `message` and throws.
[[noreturn]] inline void raise(PyObject* type, std::string_view message) {
  PyErr_SetObject(type, Ref::steal(PyUnicode_FromStringAndSize(
                                       message.data(), static_cast<Py_ssize_t>(message.size())))
                            .get());
  throw Error{};
}

inline Ref text(std::string_view value) {
  return Ref::checked(
      PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}
inline Ref integer(long long value) { return Ref::checked(PyLong_FromLongLong(value)); }
inline Ref number(double value) { return Ref::checked(PyFloat_FromDouble(value)); }
inline Ref boolean(bool value) { return Ref::addRef(value ? Py_True : Py_False); }
inline Ref none() { return Ref::addRef(Py_None); }

// The UTF-8 bytes of a str object.
inline std::string utf8(PyObject* object) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) throw Error{};
  return std::string(data, static_cast<size_t>(size));
}
// str(object) as UTF-8.
inline std::string strOf(PyObject* object) {
  return utf8(Ref::checked(PyObject_Str(object)).get());
}

inline double toDouble(PyObject* object) {
  double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) throw Error{};
  return value;
}
inline long long toLong(PyObject* object) {
  long long value = PyLong_AsLongLong(object);
  if (value == -1 && PyErr_Occurred()) throw Error{};
  return value;
}
inline bool truthy(PyObject* object) { return check(PyObject_IsTrue(object)) != 0; }
// value >= limit, compared as Python compares them.
inline bool atLeast(PyObject* value, PyObject* limit) {
  return check(PyObject_RichCompareBool(value, limit, Py_GE)) != 0;
}

inline Ref getAttr(PyObject* object, const char* name) {
  return Ref::checked(PyObject_GetAttrString(object, name));
}
inline void setAttr(PyObject* object, const char* name, PyObject* value) {
  check(PyObject_SetAttrString(object, name, value));
}

// Unpacks the arguments of a method called with args and keywords, as
// PyArg_ParseTupleAndKeywords does; `names` ends with nullptr.
inline void parseArgs(PyObject* args, PyObject* kw, const char* format, const char* const* names,
                      ...) {
  va_list values;
  va_start(values, names);
  int ok = PyArg_VaParseTupleAndKeywords(args, kw, format, const_cast<char**>(names), values);
  va_end(values);
  if (!ok) throw Error{};
}

// A keyword argument of `call`.
struct Kw {
  const char* name;
  PyObject* value;
};

// callable(*args, **kw); each argument is borrowed.
inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args = {},
                std::initializer_list<Kw> kw = {}) {
  Ref positional = Ref::checked(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t i = 0;
  for (PyObject* arg : args) {
    Py_INCREF(arg);
    PyTuple_SET_ITEM(positional.get(), i++, arg);
  }
  Ref keywords;
  if (kw.size() != 0) {
    keywords = Ref::checked(PyDict_New());
    for (const Kw& entry : kw) check(PyDict_SetItemString(keywords.get(), entry.name, entry.value));
  }
  return Ref::checked(PyObject_Call(callable, positional.get(), keywords.get()));
}

// object.name(*args, **kw)
inline Ref callMethod(PyObject* object, const char* name,
                      std::initializer_list<PyObject*> args = {},
                      std::initializer_list<Kw> kw = {}) {
  return call(getAttr(object, name).get(), args, kw);
}

// True when the error that is set is an instance of `type`; the error stays set.
inline bool errorIs(PyObject* type) { return PyErr_ExceptionMatches(type) != 0; }

// A method function of any of the C API's shapes, as PyMethodDef holds it.
template <class Function>
PyCFunction cfunction(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Runs the body of a function that CPython calls and turns every way out of it
// into the C API's convention: the new reference, or NULL with an error set.
// A forced unwind carries no exception object, so catching it binds its
// reference to none, as the runtime means it to; UBSan would take that for a
// fault, so it leaves this function out (what `body` calls it still checks:
// g++ inlines nothing across the difference).
template <class Body>
__attribute__((no_sanitize("undefined"))) PyObject* entry(Body&& body) noexcept(false) {
  try {
    return body().release();
  } catch (const Error&) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "ferrow_audio failed without a Python error");
    return nullptr;
  } catch (abi::__forced_unwind&) {
    // A thread ended by the interpreter while it shuts down unwinds through
    // here; that unwinding must go on.
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "ferrow_audio failed with an unknown error");
    return nullptr;
  }
}

// The same for slots that report failure as -1 (tp_init, module exec).
template <class Body>
int entryStatus(Body&& body) noexcept(false) {
  PyObject* result = entry([&] {
    body();
    return none();
  });
  if (result == nullptr) return -1;
  Py_DECREF(result);
  return 0;
}

// Takes the Python error that is set (if any) out of the way for the life of
// the guard and sets it again at its end, so clean-up that calls into Python
// cannot lose it.
class PendingError {
 public:
#if PY_VERSION_HEX >= 0x030C0000
  PendingError() : exception_(PyErr_GetRaisedException()) {}
  ~PendingError() {
    if (exception_) PyErr_SetRaisedException(exception_);
  }
  // The exception object (borrowed); null when no error was set.
  PyObject* value() const { return exception_; }
  // Drops the error instead of setting it again.
  void discard() { Py_CLEAR(exception_); }

 private:
  PyObject* exception_;
#else
  PendingError() {
    PyErr_Fetch(&type_, &value_, &trace_);
    if (type_) PyErr_NormalizeException(&type_, &value_, &trace_);
  }
  ~PendingError() {
    if (type_) PyErr_Restore(type_, value_, trace_);
  }
  PyObject* value() const { return value_; }
  void discard() {
    Py_CLEAR(type_);
    Py_CLEAR(value_);
    Py_CLEAR(trace_);
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* trace_ = nullptr;
#endif

 public:
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;
};

// Calls object.method() when the scope ends, unless `now` already did: for
// releasing a Python lock or closing a response on every way out. On the way
// out of an error, that error is kept and the call's own error dropped.
class AtExit {
 public:
  AtExit(PyObject* object, const char* method) : object_(Ref::addRef(object)), method_(method) {}
  // Makes the call now; its error is raised.
  void now() {
    done_ = true;
    callMethod(object_.get(), method_);
  }
  ~AtExit() {
    if (done_ || !mayTouchPython()) return;
    PendingError saved;
    PyObject* result = PyObject_CallMethod(object_.get(), method_, nullptr);
    if (result == nullptr) {
      if (!saved.value()) PyErr_WriteUnraisable(object_.get());
      PyErr_Clear();
    }
    Py_XDECREF(result);
  }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  Ref object_;
  const char* method_;
  bool done_ = false;
};

// Releases the GIL for the lifetime of the guard (blocking native work).
// While the interpreter shuts down, taking the GIL back ends a daemon thread
// by unwinding it from inside the destructor, which must therefore be allowed
// to throw: a noexcept one would abort the whole process instead.
class WithoutGil {
 public:
  WithoutGil() : state_(PyEval_SaveThread()) {}
  ~WithoutGil() noexcept(false) { PyEval_RestoreThread(state_); }
  WithoutGil(const WithoutGil&) = delete;
  WithoutGil& operator=(const WithoutGil&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace ferrow::py
