// The entry of the ferrow_audio extension module: multi-phase initialisation
// whose exec slot runs the module body (imports, constants, classes) in a
// fixed order. Everything the body binds is an ordinary module attribute, and
// the classes look each one up by name whenever they use it.
#include "audio/classes.h"

namespace ferrow {
namespace {

using py::Ref;

// exec is declared here so the slot table below can point at it before its body.
int exec(PyObject* module);

// The exec slot is the only slot, and the {0, nullptr} entry ends the table.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

// An m_size of 0 means the module holds no per-module state of its own. moduleOf finds the module
// by this object's address.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "ferrow_audio",
    nullptr,  // no documentation: __doc__ is None
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

// Imports `name` and answers the module itself (for "urllib.request" the
// submodule is loaded and the top-level package comes back).
Ref importTop(const char* name) {
  // The fromlist is null, so the package named first in a dotted name is returned.
  return Ref::checked(PyImport_ImportModuleLevel(name, nullptr, nullptr, nullptr, 0));
}

Ref importFrom(const char* module, const char* name) {
  // Returns attribute `name` of the imported module, much as `from module import name` would.
  return py::getAttr(Ref::checked(PyImport_ImportModule(module)).get(), name);
}

// Path.home() / parts...
Ref homePath(PyObject* module, std::initializer_list<const char*> parts) {
  // Path is read as a module attribute, so bindImports must bind it before anything calls
  // homePath.
  Ref path = py::callMethod(global(module, "Path").get(), "home");
  for (const char* part : parts) {
    // Each part is joined with the / operator of Path: {".tolv", "models"} gives ~/.tolv/models.
    path = Ref::checked(PyNumber_TrueDivide(path.get(), py::text(part).get()));
  }
  return path;
}

// Recognition artefacts: a web domain, subtitle credits, "thanks for watching"
// and texts with no word character at all.
constexpr const char* kHallucinations =
    "(amara\\.org|subt[i\xc3\xad]tulos|gracias por ver|thanks for "
    "watching|suscr[i\xc3\xad]bete|^\\W*$)";

void bindImports(PyObject* module) {
  for (const char* name :
       {"io", "os", "json", "queue", "re", "signal", "subprocess", "threading", "time"}) {
    // Each module is bound under its own name, where global(module, name) finds it.
    bind(module, name, importTop(name).get());
  }
  // "urllib" is bound to the top package with its request submodule loaded, so urllib.request is
  // reachable as an attribute.
  bind(module, "urllib", importTop("urllib.request").get());
  bind(module, "uuid", importTop("uuid").get());
  bind(module, "wave", importTop("wave").get());
  bind(module, "Path", importFrom("pathlib", "Path").get());
  bind(module, "Callable", importFrom("typing", "Callable").get());
  bind(module, "np", importTop("numpy").get());
  bind(module, "ferrow_meet", importTop("ferrow_meet").get());
  bind(module, "speaker", importTop("speaker").get());
}

void bindModels(PyObject* module) {
  // Both model files are paths under MODELS. Nothing here checks that they exist.
  Ref models = homePath(module, {".tolv", "models"});
  bind(module, "MODELS", models.get());
  bind(module, "WHISPER_MODEL",
       Ref::checked(
           PyNumber_TrueDivide(models.get(), py::text("ggml-large-v3-turbo-q5_0.bin").get()))
           .get());
  bind(module, "VAD_MODEL",
       Ref::checked(PyNumber_TrueDivide(models.get(), py::text("silero_vad.onnx").get())).get());
}

void bindTuning(PyObject* module) {
  bind(module, "WHISPER_PORT", py::integer(7813).get());
  bind(module, "WHISPER_IDLE_STOP", py::integer(600).get());
  // KEPT is worked out from this value: 16000 × 60 = 960000.
  bind(module, "RATE", py::integer(16000).get());
  bind(module, "SAME_VOICE", py::number(0.55).get());
  // These are the limits that phrase.cc compares with shares of 0 to 1: ECHO_WORDS with shared
  // words, ECHO_LOUD with loud call readings.
  bind(module, "ECHO_WORDS", py::number(0.6).get());
  bind(module, "ECHO_LOUD", py::number(0.6).get());
  bind(module, "CALL_SOUNDING_RMS", py::number(0.01).get());
  bind(module, "LEAD_IN", py::number(1.0).get());
  // Worked out once, from RATE as it stands now.
  bind(module, "KEPT",
       Ref::checked(PyNumber_Multiply(global(module, "RATE").get(), py::integer(60).get())).get());
  bind(module, "AUDIO", homePath(module, {".tolv", "ferrow", "audio"}).get());
  bind(module, "MAX_SPEAKERS", py::integer(8).get());
}

void bindText(PyObject* module, PyObject* annotations) {
  // DECODING starts empty and is declared list[str] in the module's __annotations__.
  bind(module, "DECODING", Ref::checked(PyList_New(0)).get());
  py::check(PyDict_SetItemString(annotations, "DECODING", declaredType("list", "str").get()));

  Ref mixed = Ref::checked(PyDict_New());
  // MIXED maps a language code to its opening prompt text. prompt in phrase.cc uses "en" for any
  // code missing here.
  py::check(PyDict_SetItemString(mixed.get(), "es",
                                 py::text("Reuni\xc3\xb3n en espa\xc3\xb1ol con palabras en "
                                          "ingl\xc3\xa9s: el deploy, el roadmap, next steps, "
                                          "ok, let's go.")
                                     .get()));
  py::check(PyDict_SetItemString(
      mixed.get(), "en",
      py::text(
          "Meeting in English with some Spanish: el cliente, bueno, dale, next steps, ok, vamos.")
          .get()));
  bind(module, "MIXED", mixed.get());

  Ref re = global(module, "re");
  // The pattern is compiled with IGNORECASE, so "Thanks For Watching" matches too.
  Ref compiled =
      py::callMethod(re.get(), "compile",
                     {py::text(kHallucinations).get(), py::getAttr(re.get(), "IGNORECASE").get()});
  bind(module, "HALLUCINATIONS", compiled.get());
}

int exec(PyObject* module) {
  // The order matters: __annotations__ must exist before bindText writes into it, and Path must be
  // bound before bindModels and bindTuning use it.
  return py::entryStatus([&] {
    Ref annotations = Ref::checked(PyDict_New());
    bind(module, "__annotations__", annotations.get());
    bindImports(module);
    bindModels(module);
    bindTuning(module);
    bindText(module, annotations.get());
    py::check(addWhisper(module));
    py::check(addVoices(module));
    py::check(addSession(module));
  });
}

}  // namespace

PyObject* moduleOf(PyObject* self) {
  // Searches the type and its bases for one defined by a module made from `definition`. A null
  // result becomes a thrown py::Error.
  PyObject* module = PyType_GetModuleByDef(Py_TYPE(self), &definition);
  if (module == nullptr) throw py::Error{};
  return module;
}

// Resolves a name as code in the module would: first the module's dict, then builtins, else
// NameError. The lookup happens at each call, so a rebinding done from Python takes effect on the
// next use.
Ref global(PyObject* module, const char* name) {
  PyObject* names = PyModule_GetDict(module);  // borrowed
  // The dict lookup gives a borrowed reference, so one is added before it is returned.
  if (PyObject* value = PyDict_GetItemString(names, name)) return Ref::addRef(value);
  Ref builtins = Ref::checked(PyImport_ImportModule("builtins"));
  if (PyObject_HasAttrString(builtins.get(), name)) return py::getAttr(builtins.get(), name);
  PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  throw py::Error{};
}

Ref builtin(const char* name) {
  return py::getAttr(Ref::checked(PyImport_ImportModule("builtins")).get(), name);
}

Ref declaredType(const char* container, const char* item) {
  // Subscripts a builtin type: ("list", "str") gives list[str].
  return Ref::checked(PyObject_GetItem(builtin(container).get(), builtin(item).get()));
}

void bind(PyObject* module, const char* name, PyObject* value) {
  // The value is not stolen; callers keep their own reference, and an existing attribute of that
  // name is replaced.
  py::check(PyModule_AddObjectRef(module, name, value));
}

}  // namespace ferrow

// Multi-phase initialisation: the definition is returned, and the interpreter then creates the
// module and runs exec.
PyMODINIT_FUNC PyInit_ferrow_audio() { return PyModuleDef_Init(&ferrow::definition); }
