#include "platform/text_engines.h"

#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/model_file.h"

namespace pallix::platform {

namespace {

const char* modelName(Model m) { return m == Model::kLatin ? "Latin" : "eng"; }

// Starting an engine also sets the library's global parameters, and ending
// one may meet another being started: one thread at a time.
std::mutex& startingOrEnding() {
  static std::mutex m;
  return m;
}

// Per model, whether the library's cache holds its word lists (from the
// first engine started on, as the cache is never cleared), and what the
// model file read by the engine being started leaves out. Both under
// startingOrEnding().
bool word_lists_held[2] = {false, false};
std::vector<int> left_out;

bool& wordListsHeld(Model m) { return word_lists_held[m == Model::kLatin ? 0 : 1]; }

// The library's reader of files: the model file without left_out.
bool readModelFile(const char* path, std::vector<char>* bytes) {
  std::optional<std::vector<char>> read = modelFileWithout(path, left_out);
  if (!read) return false;
  *bytes = std::move(*read);
  return true;
}

// Language correction is off: no dictionaries of the older engine are
// loaded, so what is read is what is drawn (a code, a number, a name) rather
// than the nearest word. The model's own word lists are loaded all the same
// (these settings do not reach them) and steer its choice between close
// readings: the Latin script's model without them read fewer accented words.
// They are what a model costs: the Latin script's word list is 89 MB of its
// file, loaded it takes as much, and while loading it the library holds
// three copies. The library's cache lends them to every engine of the model
// and keeps them when the engines end, so only the first engine of a model
// reads them from its file; the others read the file without them.
// Words are always taken as proportionally spaced, as screen text is: on a
// band of few letters the engine's pitch test may take a row for fixed
// pitch and cut a letter off a word ("Cance" beside a bold "Save"); nor is
// that test made at all (it took a sixth of the layout's time). Lines are
// not tried again with their colours inverted: the image the engine reads is
// already dark on light everywhere.
std::unique_ptr<Engine> makeEngine(Model model) {
  auto made = std::make_unique<Engine>();
  const std::vector<std::string> names = {"load_system_dawg",   "load_freq_dawg",
                                          "load_punc_dawg",     "load_number_dawg",
                                          "load_unambig_dawg",  "load_bigram_dawg",
                                          "lstm_choice_mode",   "textord_force_make_prop_words",
                                          "tessedit_do_invert", "textord_disable_pitch_test"};
  const std::vector<std::string> values = {"0", "0", "0", "0", "0", "0", "0", "1", "0", "1"};
  std::lock_guard lock(startingOrEnding());
  left_out.clear();
  if (wordListsHeld(model)) left_out = {kLstmPunctuation, kLstmWordList, kLstmNumbers};
  if (made->api.Init(nullptr, 0, modelName(model), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                     &values, false, readModelFile) != 0)
    return nullptr;
  wordListsHeld(model) = true;
  made->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  return made;
}

// An engine holds some 12 MB besides the word lists and takes a few more
// while it reads. Four read a picture in about the time eight do on a
// machine busy with other work, and a picture of everyday text has fewer
// lines than that to read at once.
constexpr unsigned kMostReaders = 4;

// The Latin script's engine reads again only the few words the English one
// cannot have read as drawn.
constexpr unsigned kMostLatinReaders = 1;

// Engines not lent for this long end: one is made again in about a tenth of
// a second, the word lists kept.
constexpr auto kIdleEngine = std::chrono::seconds(2);

// Once engines have ended, the memory their ends freed goes back to the
// system (the allocator keeps it otherwise, each thread's part apart).
void giveBackMemory() { malloc_trim(0); }

// The engines of each model, made when first asked for. Never destroyed:
// the engine library's own statics may be gone when the process's statics
// end.
Lender<Engine>& engines(Model model) {
  static auto* latin = new Lender<Engine>(
      kMostLatinReaders, [] { return makeEngine(Model::kLatin); }, {kIdleEngine, giveBackMemory});
  static auto* english = new Lender<Engine>(
      readersWanted(), [] { return makeEngine(Model::kEnglish); }, {kIdleEngine, giveBackMemory});
  return model == Model::kLatin ? *latin : *english;
}

// The engine's parallel regions run on the reading thread alone: callers
// already recognise on threads of their own, and a team of spinning helper
// threads per caller makes a busy machine crawl. The setting is each
// thread's own.
void readAlone() {
  thread_local const bool set = [] {
    omp_set_max_active_levels(0);
    return true;
  }();
  (void)set;
}

}  // namespace

Engine::~Engine() {
  std::lock_guard lock(startingOrEnding());
  api.End();
}

unsigned readersWanted() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMostReaders);
}

Lender<Engine>::Loan engine(Model model) {
  readAlone();
  return engines(model).borrow();
}

void loadModels() {
  for (Model m : {Model::kEnglish, Model::kLatin}) engine(m);
}

}  // namespace pallix::platform
