/*
 * Clusters speakers online for the Python class Voices. label scores an embedding against every
 * voice's centroid by dot product, takes the best finite score, and either merges the embedding
 * into that voice's running mean or opens a new voice through _new. The instance keeps four
 * attributes in step: names (display name by voice number), centroids and counts (parallel lists,
 * one entry per voice) and last (the voice most recently answered). An unusable embedding leaves
 * the table alone and answers the last voice, opening one without a centroid only when none
 * exists.
 */
#include "audio/voices.h"

#include <cmath>

#include "audio/classes.h"

namespace ferrow {

// The comparison is strict, so a tie keeps the lower number: scores {NaN, 0.4, 0.7, 0.7} give 2.
int bestVoice(const std::vector<double>& scores) {
  int best = -1;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (!std::isfinite(scores[i])) continue;
    if (best < 0 || scores[i] > scores[static_cast<size_t>(best)]) best = static_cast<int>(i);
  }
  return best;
}

bool finiteEmbedding(PyObject* module, PyObject* embedding) {
  if (embedding == Py_None) return false;
  // np.isfinite tests each element and .all() requires every one; None is turned away before NumPy
  // sees it.
  py::Ref finite = py::callMethod(global(module, "np").get(), "isfinite", {embedding});
  return py::truthy(py::callMethod(finite.get(), "all").get());
}

namespace {

using py::Ref;

// A voice opened without an embedding holds None as its centroid: it scores 0
// against everything and adds nothing to a merge.
double score(PyObject* module, PyObject* centroid, PyObject* embedding) {
  if (centroid == Py_None) return 0.0;
  Ref dot = py::callMethod(global(module, "np").get(), "dot", {centroid, embedding});
  return py::toDouble(dot.get());
}

// The running mean of `count` embeddings summed in `centroid` and one more,
// scaled to unit length. A mean whose norm is 0 or not finite cannot be
// scaled and is kept as it is.
Ref mergedCentroid(PyObject* module, PyObject* centroid, PyObject* count, PyObject* embedding) {
  // Example: count 2, centroid [1, 0], embedding [0, 1] give sum [2, 1], mean [0.667, 0.333], norm
  // 0.745, and a result of about [0.894, 0.447].
  Ref following = Ref::checked(PyNumber_Add(count, py::integer(1).get()));
  // A None centroid comes from _new(None) with count 1, so the mean is the embedding halved, which
  // the scaling to unit length then undoes.
  Ref sum = centroid == Py_None
                ? Ref::addRef(embedding)
                : Ref::checked(PyNumber_Add(Ref::checked(PyNumber_Multiply(centroid, count)).get(),
                                            embedding));
  Ref mean = Ref::checked(PyNumber_TrueDivide(sum.get(), following.get()));
  Ref linalg = py::getAttr(global(module, "np").get(), "linalg");
  double norm = py::toDouble(py::callMethod(linalg.get(), "norm", {mean.get()}).get());
  if (norm == 0.0 || !std::isfinite(norm)) return mean;
  return Ref::checked(PyNumber_TrueDivide(mean.get(), py::number(norm).get()));
}

// Merge into the best voice when it is close enough, when the phrase is too
// short to open a voice, or when the table is full.
bool mergesInto(PyObject* module, double best, double seconds, Py_ssize_t voices) {
  // Checked in this order: a best score of 0.3 below SAME_VOICE still merges when the phrase lasts
  // 0.8 seconds.
  if (py::atLeast(py::number(best).get(), global(module, "SAME_VOICE").get())) return true;
  if (seconds < 1.0) return true;
  return py::atLeast(py::integer(voices).get(), global(module, "MAX_SPEAKERS").get());
}

Ref nameOf(PyObject* self, PyObject* number) {
  // Voice n's display name is names[n], so names needs an entry for every voice that can open.
  return Ref::checked(PyObject_GetItem(py::getAttr(self, "names").get(), number));
}

int init(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entryStatus([&] {
    static const char* names[] = {"names", nullptr};
    PyObject* list = nullptr;
    py::parseArgs(args, kw, "O:Voices", names, &list);
    py::setAttr(self, "names", list);
    // centroids and counts start empty and grow together; last starts at 0 before any voice
    // exists, and label reads it only once a voice does.
    py::setAttr(self, "centroids", Ref::checked(PyList_New(0)).get());
    py::setAttr(self, "counts", Ref::checked(PyList_New(0)).get());
    py::setAttr(self, "last", py::integer(0).get());
  });
}

PyObject* newVoice(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"embedding", nullptr};
    PyObject* embedding = nullptr;
    py::parseArgs(args, kw, "O:_new", names, &embedding);
    Ref centroids = py::getAttr(self, "centroids");
    py::check(PyList_Append(centroids.get(), embedding));
    py::check(PyList_Append(py::getAttr(self, "counts").get(), py::integer(1).get()));
    // After the append, the new voice's number is the list's length less one: the third voice gets
    // 2.
    Ref last = py::integer(py::check(static_cast<int>(PyObject_Length(centroids.get()))) - 1);
    py::setAttr(self, "last", last.get());
    return nameOf(self, last.get());
  });
}

PyObject* label(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"embedding", "seconds", nullptr};
    PyObject* embedding = nullptr;
    PyObject* secondsArg = nullptr;
    py::parseArgs(args, kw, "OO:label", names, &embedding, &secondsArg);
    PyObject* module = moduleOf(self);
    Ref centroids = py::getAttr(self, "centroids");
    Py_ssize_t voices = PyObject_Length(centroids.get());
    if (voices < 0) throw py::Error{};
    auto withoutEmbedding = [&] {
      // With no voice yet, one without a centroid is opened so the phrase still gets a name; it
      // scores 0 from then on.
      if (voices == 0) return py::callMethod(self, "_new", {Py_None});
      return nameOf(self, py::getAttr(self, "last").get());
    };
    // An embedding that is not all finite numbers is neither matched nor kept.
    if (!finiteEmbedding(module, embedding)) return withoutEmbedding();
    std::vector<double> scores;
    for (Py_ssize_t i = 0; i < voices; ++i) {
      Ref centroid = Ref::checked(PySequence_GetItem(centroids.get(), i));
      scores.push_back(score(module, centroid.get(), embedding));
    }
    int best = bestVoice(scores);
    // Voices exist but none compares as a number: nothing to go by.
    if (best < 0 && voices > 0) return withoutEmbedding();
    double seconds = py::toDouble(secondsArg);
    // Here best < 0 means there are no voices, so the first usable embedding opens voice 0 with
    // itself as centroid.
    if (best < 0 || !mergesInto(module, scores[static_cast<size_t>(best)], seconds, voices)) {
      return py::callMethod(self, "_new", {embedding});
    }
    // Everything is computed before the table changes, so a failure leaves it whole.
    Ref counts = py::getAttr(self, "counts");
    Ref count = Ref::checked(PySequence_GetItem(counts.get(), best));
    Ref centroid = Ref::checked(PySequence_GetItem(centroids.get(), best));
    Ref merged = mergedCentroid(module, centroid.get(), count.get(), embedding);
    // This is the same count + 1 that mergedCentroid divided by, so the stored count matches the
    // mean.
    Ref following = Ref::checked(PyNumber_Add(count.get(), py::integer(1).get()));
    py::check(PySequence_SetItem(centroids.get(), best, merged.get()));
    py::check(PySequence_SetItem(counts.get(), best, following.get()));
    Ref number = py::integer(best);
    py::setAttr(self, "last", number.get());
    return nameOf(self, number.get());
  });
}

PyMethodDef methods[] = {
    {"label", py::cfunction(label), METH_VARARGS | METH_KEYWORDS,
     "label($self, /, embedding, seconds)\n--\n\nThe display name of the voice that `embedding` "
     "belongs to."},
    {"_new", py::cfunction(newVoice), METH_VARARGS | METH_KEYWORDS,
     "_new($self, /, embedding)\n--\n\nOpens a voice and answers its display name."},
    {nullptr, nullptr, 0, nullptr},
};

void declareTypes(PyObject* module, PyObject* type) {
  Ref text = builtin("str");
  // The embedding is declared as an ndarray or None, since label takes None and answers without
  // matching.
  Ref arrayOrNone = either(py::getAttr(global(module, "np").get(), "ndarray").get(), Py_None);
  Declarations declared(module, type);
  declared.method("label", {{"embedding", arrayOrNone.get()},
                            {"seconds", builtin("float").get()},
                            {"return", text.get()}});
  declared.method("_new", {{"return", text.get()}});
  declared.constructor({{"names", declaredType("list", "str").get()}});
}

}  // namespace

int addVoices(PyObject* module) {
  return py::entryStatus([&] {
    // The class is made, its signatures are declared, and only then is it bound in the module
    // under the name Voices.
    Ref type = makeClass(module, "ferrow_audio.Voices", "Voices(names)\n--\n\n", init, methods);
    declareTypes(module, type.get());
    bind(module, "Voices", type.get());
  });
}

}  // namespace ferrow
