// Decoding a Tree result's nodes straight from its text.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <iterator>

#include "common/json.h"
#include "service/tools/tree.h"

namespace pallix {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Decodes a Tree result's nodes as its text is walked, without building the
// tree of values: the nodes come out as json::Fields would decode them from
// the parsed text. Each member of a node is known by its name, exactly or
// without regard to letter case; the last member of a name decides (a null
// one leaving the field empty); a node whose deciding member has the wrong
// type is left out; a "nodes" that is not a list gives no nodes.
class nodeReader final : public json::Events {
 public:
  // The nodes; none when the walk failed or the text is no Tree result.
  std::vector<axNode> take(const Error& walked) {
    if (walked || !listed_) return {};
    return std::move(out_);
  }

  // Room for about `count` nodes.
  void expect(size_t count) { out_.reserve(count); }

  void open(char bracket) override {
    place inside = place::other;
    switch (places_.empty() ? place::top : places_.back()) {
      case place::top:
        inside = bracket == '{' ? place::result : place::other;
        break;
      case place::result:
        if (nodesKey_) listed_ = bracket == '[';
        inside = nodesKey_ && bracket == '[' ? place::list : place::other;
        break;
      case place::list:
        if (bracket == '{') {
          out_.emplace_back();  // filled in place, taken back when faulty
          faulty_ = {};
          inside = place::node;
        }
        break;
      case place::node:
        if (field_ == kFrame && bracket == '[') {
          // Read in place (a faulty one leaves the node out); a frame has four numbers.
          out_.back().Frame.clear();
          out_.back().Frame.reserve(4);
          frameFaulty_ = false;
          inside = place::frame;
        } else {
          fault();
        }
        break;
      case place::frame:
        frameFaulty_ = true;
        break;
      case place::other:
        break;
    }
    places_.push_back(inside);
  }

  void close(char) override {
    const place closing = places_.back();
    places_.pop_back();
    if (closing == place::node) {
      if (faulty_.any()) out_.pop_back();
    } else if (closing == place::frame) {
      faulty_[kFrame] = frameFaulty_;
    }
  }

  void key(std::string_view literal) override {
    if (at(place::result)) {
      json::textOf(literal, key_);
      nodesKey_ = json::foldEqual(key_, "nodes");
      if (nodesKey_) {
        out_.clear();
        listed_ = false;
      }
    } else if (at(place::node)) {
      field_ = fieldNamed(literal);
    }
  }

  void string(std::string_view literal) override {
    if (at(place::node) && field_ != kNone) {
      if (field_ == kFrame) return fault();
      json::textOf(literal, *texts()[field_]);
      faulty_[field_] = false;
    } else if (at(place::frame)) {
      frameFaulty_ = true;
    }
  }

  void number(std::string_view literal) override {
    if (at(place::frame)) {
      const double d = json::numberOf(literal);
      if (!std::isfinite(d)) frameFaulty_ = true;
      out_.back().Frame.push_back(d);
    } else if (at(place::node)) {
      fault();
    }
  }

  void literal(std::string_view word) override {
    const bool null = word == "null";
    if (at(place::list) && null) {
      out_.emplace_back();  // a null node has no members: every field empty
    } else if (at(place::frame)) {
      if (null) {
        out_.back().Frame.push_back(0);
      } else {
        frameFaulty_ = true;
      }
    } else if (at(place::node) && field_ != kNone) {
      if (!null) return fault();
      if (field_ == kFrame) {
        out_.back().Frame.clear();
      } else {
        texts()[field_]->clear();
      }
      faulty_[field_] = false;
    }
  }

 private:
  // Where a value stands: the Tree result, its list of nodes, one node, the
  // frame of one, or anywhere else (not read).
  enum class place : uint8_t { top, result, list, node, frame, other };

  // The fields in the order of texts(), then the frame.
  static constexpr std::string_view kNames[] = {"path",        "role",  "title",
                                                "description", "value", "placeholder",
                                                "identifier",  "help",  "frame"};
  static constexpr size_t kFields = std::size(kNames);
  static constexpr size_t kFrame = kFields - 1;
  static constexpr size_t kNone = kFields;
  static constexpr bool kNamesTellApart = [] {
    for (size_t i = 0; i < kFields; ++i)
      for (size_t j = 0; j < i; ++j)
        if (kNames[i].size() == kNames[j].size() && kNames[i][0] == kNames[j][0]) return false;
    return true;
  }();
  static_assert(kNamesTellApart, "fieldNamed tells the names apart by length and first letter");

  std::array<std::string*, kFrame> texts() {
    axNode& n = out_.back();
    return {&n.Path,  &n.Role,        &n.Title,      &n.Description,
            &n.Value, &n.Placeholder, &n.Identifier, &n.Help};
  }

  // Whether the innermost open container is `p` (each place but "other"
  // opens only inside the one before it, so the place tells the depth too).
  bool at(place p) const { return !places_.empty() && places_.back() == p; }

  size_t fieldNamed(std::string_view literal) {
    const std::string_view inside = literal.substr(1, literal.size() - 2);
    // Lower-cased, no two fields' names share their length and first letter:
    // one comparison at most finds a name written plainly.
    const char first = inside.empty() ? 0 : lower(inside[0]);
    for (size_t i = 0; i < kFields; ++i) {
      if (kNames[i].size() == inside.size() && kNames[i][0] == first) {
        if (json::foldEqual(inside, kNames[i])) return i;
        break;
      }
    }
    // Written plainly, it is no field's; else it may be one once decoded.
    const bool plain = std::all_of(inside.begin(), inside.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80 && c != '\\';
    });
    if (plain) return kNone;
    json::textOf(literal, key_);
    for (size_t i = 0; i < kFields; ++i)
      if (json::foldEqual(key_, kNames[i])) return i;
    return kNone;
  }

  void fault() {
    if (field_ != kNone) faulty_[field_] = true;
  }

  std::vector<place> places_;  // the containers open around the walk
  bool nodesKey_ = false;      // the result's member being read is "nodes"
  bool listed_ = false;        // the last "nodes" met is a list
  size_t field_ = kNone;       // the node's member being read
  std::bitset<kFields> faulty_;
  bool frameFaulty_ = false;
  std::string key_;
  std::vector<axNode> out_;
};

}  // namespace

std::vector<axNode> axNodesOf(std::string_view treeJson) {
  nodeReader reader;
  // The bridge writes some 100 bytes a node, and at most 3,800 nodes for
  // the biggest read; a longer text only makes the list grow as it goes.
  reader.expect(std::min<size_t>(treeJson.size() / 96, 4096));
  const Error walked = json::scan(treeJson, reader);
  return reader.take(walked);
}

}  // namespace pallix
