// Session: one meeting's recording pipeline. For now only the class and its
// class-level set `active`, so that the module imports.
#include "audio/classes.h"

namespace ferrow {
namespace {

using py::Ref;

int init(PyObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "Session is not available yet");
  return -1;
}

PyMethodDef methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int addSession(PyObject* module) {
  return py::entryStatus([&] {
    Ref type = makeClass(module, "ferrow_audio.Session",
                         "Session(meeting_id, whisper, on_lines, context, language, log)\n--\n\n", init, methods);
    // Meeting ids of the sessions that record now, shared by every Session.
    py::setAttr(type.get(), "active", Ref::checked(PySet_New(nullptr)).get());
    Ref annotations = Ref::checked(PyDict_New());
    py::check(PyDict_SetItemString(annotations.get(), "active", declaredType("set", "str").get()));
    py::setAttr(type.get(), "__annotations__", annotations.get());
    bind(module, "Session", type.get());
  });
}

}  // namespace ferrow
