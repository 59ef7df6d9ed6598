/*
 * Stores every term and each leading part of it in one map, so a scan can stop as soon as the
 * words read so far begin no term. add splits a term at blanks, folds its letter case and records
 * its prefixes. longestAt folds tokens through termWord, lengthens the key one word at a time and
 * keeps the last prefix that is a whole term. termsOf fills a table from a parsed dictionary,
 * tagging every name 0.
 */
#include "service/tools/script_terms.h"

#include <algorithm>

#include "common/format.h"

namespace pallix {
namespace {

bool ascii(std::string_view w) {
  return std::all_of(w.begin(), w.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Letter case folded the way identifiers are compared; ASCII, the common
// case, without a trip through ICU.
std::string folded(std::string_view w) {
  if (!ascii(w)) return lowerCase(w);
  std::string out(w);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> wordsOf(std::string_view term) {
  std::vector<std::string> out;
  size_t i = 0;
  // Splits at single blanks only, and a run of blanks yields no empty word: "  open  for" gives
  // "open", "for". A term of blanks alone gives none, which add then ignores.
  while (i < term.size()) {
    while (i < term.size() && term[i] == ' ') ++i;
    const size_t start = i;
    while (i < term.size() && term[i] != ' ') ++i;
    if (i > start) out.push_back(folded(term.substr(start, i - start)));
  }
  return out;
}

}  // namespace

std::string termWord(std::span<const scriptToken> tokens, size_t k) {
  if (k >= tokens.size() || tokens[k].kind != scriptTokenKind::word) return {};
  return folded(tokens[k].text());
}

void termTable::add(std::string_view term, int tag) {
  const std::vector<std::string> words = wordsOf(term);
  if (words.empty() || words.size() > kMostWords) return;
  std::string key;
  for (size_t i = 0; i < words.size(); ++i) {
    key += (i ? " " : "") + words[i];
    // A leading part is stored once, as -1 unless it is already there. Only the whole term's entry
    // takes the tag, and only if it has none yet, so the first add of a term keeps its tag. "open
    // for access" stores "open" and "open for" as -1.
    int& known = prefixes_.try_emplace(key, -1).first->second;
    if (i + 1 == words.size() && known < 0) known = tag;
  }
}

termTable::match termTable::longestAt(std::span<const scriptToken> tokens, size_t k) const {
  match best;
  std::string key = termWord(tokens, k);
  if (key.empty()) return best;
  size_t next = k + 1;
  for (size_t n = 1;; ++n) {
    const auto it = prefixes_.find(key);
    // Every leading part of every term is stored, so a key that is not found begins no term and
    // nothing longer can match.
    if (it == prefixes_.end()) break;
    if (it->second >= 0) best = {n, next, it->second};
    if (n == kMostWords) break;
    // One "the" between two words is read over, unless the term goes on
    // with it.
    std::string word = termWord(tokens, next);
    // If "read status" is known, tokens "read the status" match 2 words with end at k+3: the
    // skipped "the" moves end but is not counted in words.
    if (word == "the" && !prefixes_.contains(key + " the")) word = termWord(tokens, ++next);
    if (word.empty()) break;
    key += ' ' + word;
    ++next;
  }
  return best;
}

termTable termsOf(const sdefDoc& doc) {
  termTable t;
  const auto addClass = [&](const sdefClass& c) {
    t.add(c.Name, 0);
    t.add(c.Extends, 0);
    for (const sdefProp& p : c.Props) t.add(p.Name, 0);
    for (const std::string& e : c.Elements) t.add(e, 0);
  };
  for (const sdefSuite& s : doc.Suites) {
    for (const sdefCommand& c : s.Commands) {
      t.add(c.Name, 0);
      for (const sdefParam& p : c.Params) t.add(p.Name, 0);
    }
    for (const sdefClass& c : s.Classes) addClass(c);
    for (const sdefClass& c : s.Extends) addClass(c);
    for (const sdefEnum& e : s.Enums) {
      t.add(e.Name, 0);
      for (const std::string& item : e.Items) t.add(item, 0);
    }
  }
  return t;
}

}  // namespace pallix
