// How the module's classes are made and how their methods reach the module.
// The module's exec slot calls one add function per class, in the order
// Whisper, Voices, Session; each makes its heap type and binds it in the
// module. Every class is an ordinary Python class underneath: instances keep
// their state as attributes in their own __dict__, so the host can read them.
#pragma once

#include "audio/py.h"

namespace ferrow {

// Each makes its class, binds it in `module` and answers 0, or -1 with a
// Python error set.
int addWhisper(PyObject* module);
int addVoices(PyObject* module);
int addSession(PyObject* module);

// The ferrow_audio module that `self`'s class (or a base of it) belongs to;
// borrowed. Throws py::Error when `self` is not one of ours.
PyObject* moduleOf(PyObject* self);

// A module-level name looked up at the moment of use: the module's namespace
// first, then the host's built-ins, else NameError. A host that rebinds a
// constant, a module or a class therefore changes every later use.
py::Ref global(PyObject* module, const char* name);

// Makes a class deriving from object whose instances have a __dict__ and take
// part in garbage collection. `name` is the dotted name ("ferrow_audio.Whisper")
// and must outlive the class, as must `methods`; `doc` starts with the class's
// text signature.
py::Ref makeClass(PyObject* module, const char* name, const char* doc, initproc init,
                  PyMethodDef* methods);

// The host's built-in named `name` (str, tuple, staticmethod, ...).
py::Ref builtin(const char* name);

// A declared type such as list[str] or set[str], from two built-in names.
py::Ref declaredType(const char* container, const char* item);

// Declared types of a class's methods, readable by the host as each
// method's __annotations__ (typing.get_type_hints works on them). Each named
// method is replaced by a callable that carries the declarations, calls the
// original (kept as its __wrapped__, so inspect.signature still finds the
// parameters) and binds to instances as a function does.
class Declarations {
 public:
  // One declared type: a parameter's name, or "return", and the type.
  struct Entry {
    const char* name;
    PyObject* type;  // borrowed
  };

  Declarations(PyObject* module, PyObject* type);
  void method(const char* name, std::initializer_list<Entry> types);
  // The same for a static method: the replacing callable binds to nothing.
  void staticMethod(const char* name, std::initializer_list<Entry> types);
  // The constructor's parameters: __init__ is replaced likewise, and carries
  // the class's signature with these declarations as its __signature__.
  void constructor(std::initializer_list<Entry> types);

 private:
  py::Ref wrapped(const char* name, std::initializer_list<Entry> types);
  PyObject* type_;   // borrowed: the class outlives this
  py::Ref wrapper_;  // the class of the replacing callables
};

// Type expressions for declarations: item[args...] and a | b.
py::Ref subscript(PyObject* item, std::initializer_list<PyObject*> args);
py::Ref either(PyObject* a, PyObject* b);

// Binds `value` as `name` in `module`.
void bind(PyObject* module, const char* name, PyObject* value);

}  // namespace ferrow
