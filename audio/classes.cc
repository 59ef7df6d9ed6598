// The shared shape of the module's classes: an object whose only native field
// is its __dict__, with the slots that garbage collection needs.
#include "audio/classes.h"

#include <structmember.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ferrow {
namespace {

// The instance layout: the object header, then the dict; its size is each class's basic size.
struct Instance {
  PyObject_HEAD
  PyObject* dict;
};

int traverse(PyObject* self, visitproc visit, void* arg) {
  // Instances of heap types hold their type.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(reinterpret_cast<Instance*>(self)->dict);
  return 0;
}

int clear(PyObject* self) {
  Py_CLEAR(reinterpret_cast<Instance*>(self)->dict);
  return 0;
}

// Untracked before clearing, so that the collector never visits a half-cleared object; the type is
// read first and released last, since the instance held a reference to it until it was freed.
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// PyType_FromSpec reads a member named __dictoffset__ to set the type's dict offset, which makes
// instances keep attributes in `dict`.
PyMemberDef members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(Instance, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A callable standing for a method: everything it is lives in its __dict__,
// the original method as __wrapped__.
PyObject* callWrapped(PyObject* self, PyObject* args, PyObject* kw) {
  // __wrapped__ is looked up on every call, so rebinding it on the wrapper changes what later
  // calls reach.
  return py::entry([&] {
    return py::Ref::checked(PyObject_Call(py::getAttr(self, "__wrapped__").get(), args, kw));
  });
}

// Bound to an instance it becomes a bound method, as a function does.
PyObject* bindWrapped(PyObject* self, PyObject* instance, PyObject*) {
  // Read through the class rather than an instance, the wrapper answers itself, as a plain
  // function does.
  if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, instance);
}

// The slots every class of the module shares, then `extra`.
py::Ref makeType(PyObject* module, const char* name, const char* doc,
                 std::initializer_list<PyType_Slot> extra) {
  std::vector<PyType_Slot> slots = {
      {Py_tp_members, members},
      {Py_tp_getset, getset},
      {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(clear)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
  };
  if (doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
  // The class-specific slots follow the shared ones, and the zero slot ends the list as
  // PyType_FromSpec requires.
  slots.insert(slots.end(), extra);
  slots.push_back({0, nullptr});
  // Item size 0 means fixed-size instances; BASETYPE lets the host subclass the class, and HAVE_GC
  // needs the traverse and clear slots above.
  PyType_Spec typeSpec = {name, static_cast<int>(sizeof(Instance)), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
                          slots.data()};
  // Made with the module, so that the module can be found again from the type.
  return py::Ref::checked(PyType_FromModuleAndSpec(module, &typeSpec, nullptr));
}

}  // namespace

py::Ref makeClass(PyObject* module, const char* name, const char* doc, initproc init,
                  PyMethodDef* methods) {
  return makeType(module, name, doc,
                  {{Py_tp_init, reinterpret_cast<void*>(init)}, {Py_tp_methods, methods}});
}

Declarations::Declarations(PyObject* module, PyObject* type)
    : type_(type),
      wrapper_(makeType(module, "ferrow_audio.method", nullptr,
                        {{Py_tp_call, reinterpret_cast<void*>(callWrapped)},
                         {Py_tp_descr_get, reinterpret_cast<void*>(bindWrapped)}})) {}

// The original is read from the class before anything is replaced; calling this twice for one name
// wraps the first wrapper.
py::Ref Declarations::wrapped(const char* name, std::initializer_list<Entry> types) {
  py::Ref original = py::getAttr(type_, name);
  py::Ref wrapper = py::call(wrapper_.get());
  py::Ref annotations = py::Ref::checked(PyDict_New());
  for (const Entry& entry : types)
    py::check(PyDict_SetItemString(annotations.get(), entry.name, entry.type));
  py::setAttr(wrapper.get(), "__annotations__", annotations.get());
  py::setAttr(wrapper.get(), "__wrapped__", original.get());
  for (const char* copied : {"__name__", "__qualname__", "__doc__"}) {
    // Copying these makes the wrapper read like the method it replaces in help and tracebacks.
    py::setAttr(wrapper.get(), copied, py::getAttr(original.get(), copied).get());
  }
  py::setAttr(wrapper.get(), "__module__", py::getAttr(type_, "__module__").get());
  return wrapper;
}

void Declarations::method(const char* name, std::initializer_list<Entry> types) {
  py::setAttr(type_, name, wrapped(name, types).get());
}

void Declarations::staticMethod(const char* name, std::initializer_list<Entry> types) {
  py::setAttr(type_, name,
              py::call(builtin("staticmethod").get(), {wrapped(name, types).get()}).get());
}

// Example: a class whose signature is (model, threads), with an entry for model, ends with an
// __init__ signature (self, model: model's type, threads); entries naming no parameter, such as
// "return", appear only in __annotations__.
void Declarations::constructor(std::initializer_list<Entry> types) {
  // inspect reads the class's parameters from its text signature; the
  // replacing __init__ takes self first and declares each parameter named.
  py::Ref inspect = py::Ref::checked(PyImport_ImportModule("inspect"));
  py::Ref parameterType = py::getAttr(inspect.get(), "Parameter");
  py::Ref signature = py::callMethod(inspect.get(), "signature", {type_});
  py::Ref parameters = py::Ref::checked(PyList_New(0));
  py::check(PyList_Append(
      parameters.get(), py::call(parameterType.get(),
                                 {py::text("self").get(),
                                  py::getAttr(parameterType.get(), "POSITIONAL_OR_KEYWORD").get()})
                            .get()));
  py::Ref values = py::callMethod(py::getAttr(signature.get(), "parameters").get(), "values");
  py::Ref iterator = py::Ref::checked(PyObject_GetIter(values.get()));
  // PyIter_Next answers null both at the end and on an error, so the check after the loop tells
  // them apart.
  while (py::Ref parameter = py::Ref::steal(PyIter_Next(iterator.get()))) {
    std::string name = py::utf8(py::getAttr(parameter.get(), "name").get());
    for (const Entry& entry : types) {
      if (name == entry.name)
        parameter = py::callMethod(parameter.get(), "replace", {}, {{"annotation", entry.type}});
    }
    py::check(PyList_Append(parameters.get(), parameter.get()));
  }
  if (PyErr_Occurred()) throw py::Error{};
  py::Ref wrapper = wrapped("__init__", types);
  py::setAttr(
      wrapper.get(), "__signature__",
      py::callMethod(signature.get(), "replace", {}, {{"parameters", parameters.get()}}).get());
  py::setAttr(type_, "__init__", wrapper.get());
}

// A single argument is passed as the key itself, because item[x] and item[(x,)] are not the same;
// subscript(list, {str}) gives list[str], and two arguments make a tuple key.
py::Ref subscript(PyObject* item, std::initializer_list<PyObject*> args) {
  if (args.size() == 1) return py::Ref::checked(PyObject_GetItem(item, *args.begin()));
  py::Ref key = py::Ref::checked(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM steals a reference, hence the new one for each argument.
  for (PyObject* arg : args) PyTuple_SET_ITEM(key.get(), i++, Py_NewRef(arg));
  return py::Ref::checked(PyObject_GetItem(item, key.get()));
}

// On types, | gives a union such as str | None.
py::Ref either(PyObject* a, PyObject* b) { return py::Ref::checked(PyNumber_Or(a, b)); }

}  // namespace ferrow
