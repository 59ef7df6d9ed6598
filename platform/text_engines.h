// The Tesseract engines the text recognition reads with, each with one
// model loaded, lent to one reading at a time. Loading a model costs far
// more than a small recognition, so engines are kept while readings come,
// and ended once idle for a moment so that an idle process holds none.
// Engines of one model share its word lists, which the library's cache
// keeps from the first engine's start on. Any thread.
//
//   if (auto e = engine(Model::kLatin)) e->api.Recognize(nullptr);
#pragma once

#include <tesseract/baseapi.h>

#include "common/lender.h"

namespace pallix::platform {

// The models the engines read with. The English one is quick and surer of
// digits and reads first; the Latin script's reads the letters of every
// language written in it (ü, ø, ß, č, ł ...) and reads again what the
// English one cannot have read as drawn.
enum class Model { kLatin, kEnglish };

struct Engine {
  ~Engine();  // one thread at a time ends or starts an engine
  tesseract::TessBaseAPI api;
};

// Threads that read parts of one image at once, the calling thread among
// them: as many as the English model's engines.
unsigned readersWanted();

// An engine of the model for one reading on this thread, made when none is
// free (waiting while as many as are kept are lent out); empty when none
// could be started.
Lender<Engine>::Loan engine(Model model = Model::kEnglish);

// Loads every model's word lists (an engine of each made, and left to end
// when idle). Returns once they are loaded.
void loadModels();

}  // namespace pallix::platform
