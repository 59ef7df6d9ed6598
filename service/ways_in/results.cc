/*
 * Shrinks a tool's JSON answer until it fits within kAnswerLimit bytes. fitted hands back
 * unchanged any answer at or under the limit, and any answer that does not parse. For a bigger one
 * it first stores the raw text through keepWhole. It then tries each entry of kLevels in turn,
 * trimming a copy with trim and adding a "_trimmed" note, and returns the first compact text that
 * fits. When no level fits, it returns a bare note that names the kept file.
 */
#include "service/ways_in/results.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "common/format.h"
#include "service/paths.h"
#include "service/tools/tools.h"

namespace pallix {
namespace {

// Put in each note where the path would go whenever keepWhole cannot write the file, so the note
// still reads as a sentence.
constexpr std::string_view kNotKept = "(could not be kept)";

// One trimming level: the most entries any list keeps, and the most code points any text keeps.
struct level {
  std::size_t entries;
  std::size_t characters;
};
// Ordered from loosest to tightest, and fitted stops at the first that fits. An answer that fits
// at 10 entries and 1500 characters never reaches the 5/600 level.
constexpr std::array<level, 5> kLevels = {{{20, 4000}, {10, 1500}, {5, 600}, {3, 200}, {1, 80}}};

// Counts code points, not bytes, so a multibyte character is never split. "abcdef" at 3 gives
// "abc… (6 characters in all)". The marker itself adds characters beyond the limit.
json::Value trimText(const std::string& text, std::size_t characters) {
  const std::size_t length = codePoints(text);
  if (length <= characters) return text;
  return std::string(firstCodePoints(text, characters)) +
         fmt::format("… ({} characters in all)", length);
}

std::string compact(const json::Value& value) { return json::write(value); }

}  // namespace

// Recurses through every depth. Object members are never dropped, only their values trimmed.
// Numbers, booleans and null come back as they were, even at 0 characters.
json::Value trim(const json::Value& value, std::size_t entries, std::size_t characters) {
  switch (value.kind()) {
    case json::Value::Kind::object: {
      // The output keeps the input's kind of object. A plain map writes its members sorted, as the
      // tests see with "_trimmed" before "texts".
      json::Value out = value.isOrdered() ? json::Value::ordered() : json::Value::map();
      for (const json::Member& m : value.members())
        out.members().push_back({m.key, trim(m.value, entries, characters)});
      return out;
    }
    case json::Value::Kind::array: {
      const auto& items = value.items();
      json::Value out = json::Value::array();
      for (std::size_t i = 0; i < items.size() && i < entries; ++i)
        out.push(trim(items[i], entries, characters));
      // The marker counts what was dropped, so a cut list holds entries+1 items. [1,2,3,4] at 2
      // gives [1,2,"… 2 more not shown"].
      if (items.size() > entries)
        out.push(fmt::format("… {} more not shown", items.size() - entries));
      return out;
    }
    case json::Value::Kind::string:
      return trimText(value.asString(), characters);
    default:
      return value;
  }
}

std::string keepWhole(std::string_view tool, std::string_view raw) {
  // The tool's name becomes part of a file name: only the catalogue's own
  // names (letters and "_") are taken, never a path.
  if (findTool(tool) == nullptr) return std::string(kNotKept);
  const std::string folder = statePath("pallix");
  // Both helpers answer an error that tests true on failure. Either failure gives the note text
  // instead of a path.
  if (makePrivateDirs(folder)) return std::string(kNotKept);
  // Unix nanoseconds in the name keep successive answers of one tool in separate files.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::string path = folder + "/" + fmt::format("{}-{}.json", tool, nanos);
  if (writePrivateFile(path, raw)) return std::string(kNotKept);
  return path;
}

std::string fitted(std::string_view tool, std::string_view raw) {
  // Nothing is written to disk for an answer that already fits.
  if (raw.size() <= kAnswerLimit) return std::string(raw);
  // Numbers are read as doubles, so a cut answer writes large integers rounded: 9007199254740993
  // comes back as 9007199254740992.
  Result<json::Value> whole = json::parse(raw, {.numbersAsDouble = true});
  // An unparsable answer cannot be trimmed, so it is passed on whole and nothing is kept.
  if (!whole.ok()) return std::string(raw);

  // Written once, before the loop, so every level's note names the same file.
  const std::string kept = keepWhole(tool, raw);
  for (const level& level : kLevels) {
    json::Value cut = trim(*whole, level.entries, level.characters);
    json::Value handed;
    // An object carries the note itself, replacing any "_trimmed" member of the tool's own answer.
    // Any other value is wrapped under "value" beside the note.
    if (cut.isObject()) {
      cut.set("_trimmed",
              fmt::format("this answer was {} bytes, too big to hand over whole: lists are cut to "
                          "their first {} entries and long text to {} characters, each cut marked. "
                          "The whole answer is in {}",
                          raw.size(), level.entries, level.characters, kept));
      handed = std::move(cut);
    } else {
      handed = json::Value::map();
      handed.set("_trimmed", "too big to hand over whole; the whole answer is in " + kept);
      handed.set("value", std::move(cut));
    }
    std::string text = compact(handed);
    if (text.size() <= kAnswerLimit) return text;
  }
  // Reached when no level fits, for example when there are too many object members, since trim
  // never drops members.
  json::Value note = json::Value::map();
  note.set("_trimmed", "too big to hand over; the whole answer is in " + kept);
  return compact(note);
}

}  // namespace pallix
