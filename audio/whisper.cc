#include "audio/classes.h"

namespace ferrow {
namespace {
PyMethodDef methods[] = {
    {nullptr, nullptr, 0, nullptr},
};
int init(PyObject*, PyObject*, PyObject*) { return 0; }
}  // namespace

int addWhisper(PyObject* module) {
  return py::entryStatus([&] { bind(module, "Whisper", makeClass(module, "ferrow_audio.Whisper", nullptr, init, methods).get()); });
}
}  // namespace ferrow
