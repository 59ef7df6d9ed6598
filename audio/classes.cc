// The shared shape of the module's classes: an object whose only native field
// is its __dict__, with the slots that garbage collection needs.
#include "audio/classes.h"

#include <structmember.h>

#include <cstddef>

namespace ferrow {
namespace {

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

void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyMemberDef members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(Instance, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

py::Ref makeClass(PyObject* module, const char* name, const char* doc, initproc init, PyMethodDef* methods) {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_init, reinterpret_cast<void*>(init)},
      {Py_tp_methods, methods},
      {Py_tp_members, members},
      {Py_tp_getset, getset},
      {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(clear)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {0, nullptr},
  };
  PyType_Spec spec = {name, static_cast<int>(sizeof(Instance)), 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};
  return py::Ref::checked(PyType_FromModuleAndSpec(module, &spec, nullptr));
}

}  // namespace ferrow
