#include "bridge/records.h"

#include <fmt/format.h>

#include <cmath>

#include "common/utf8.h"

namespace pallix::bridge {

namespace {

constexpr size_t kValueUnits = 400;

// The members of a Tree node, handed to `out` in the order of their names
// (the order the writer sorts an object's members in):
//   out.text(key, text), out.flag(key, bool), out.frame(key, {x, y, w, h}),
//   out.texts(key, list).
// Both forms of the node, the value and the text, are made through this.
template <class Out>
void treeNodeMembers(const NodeFacts& f, Out& out) {
  auto textWhenNotEmpty = [&](std::string_view key, const std::string& t) {
    if (!t.empty()) out.text(key, t);
  };
  if (!f.actions.empty()) out.texts("actions", f.actions);
  textWhenNotEmpty("description", f.description);
  if (f.enabled == 0) out.flag("enabled", false);
  if (std::isfinite(f.focused) && f.focused != 0) out.flag("focused", true);
  // The size as the app reports it decides; a frame of 0.4 x 0 is still there.
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  if (positive(f.width) || positive(f.height))
    out.frame("frame", {whole(f.x), whole(f.y), whole(f.width), whole(f.height)});
  textWhenNotEmpty("help", f.help);
  textWhenNotEmpty("identifier", f.identifier);
  out.text("path", f.path);
  out.text("role", f.role);
  textWhenNotEmpty("placeholder", f.placeholder);
  textWhenNotEmpty("subrole", f.subrole);
  textWhenNotEmpty("title", f.title);
  // No UTF-8 text of at most 400 bytes is longer than 400 UTF-16 units.
  if (f.value.size() > kValueUnits) {
    out.text("value", cutValue(f.value));
  } else {
    textWhenNotEmpty("value", f.value);
  }
}

// Tree node members into a record.
struct ValueMembers {
  json::Value& node;
  void text(std::string_view key, std::string_view t) { node.set(std::string(key), t); }
  void flag(std::string_view key, bool b) { node.set(std::string(key), b); }
  void frame(std::string_view key, std::initializer_list<double> xywh) {
    node.set(std::string(key),
             json::Value::array(std::vector<json::Value>(xywh.begin(), xywh.end())));
  }
  void texts(std::string_view key, const std::vector<std::string>& list) {
    json::Value items = json::Value::array();
    items.items().reserve(list.size());
    for (const std::string& t : list) items.push(t);
    node.set(std::string(key), std::move(items));
  }
};

// Tree node members straight into JSON text.
struct TextMembers {
  json::Writer& w;
  void text(std::string_view key, std::string_view t) { w.key(key).string(t); }
  void flag(std::string_view key, bool b) { w.key(key).boolean(b); }
  void frame(std::string_view key, std::initializer_list<double> xywh) {
    w.key(key).beginArray();
    for (double d : xywh) w.number(d);
    w.endArray();
  }
  void texts(std::string_view key, const std::vector<std::string>& list) {
    w.key(key).beginArray();
    for (const std::string& t : list) w.string(t);
    w.endArray();
  }
};

}  // namespace

std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

double whole(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return 0.0;
  double r = std::round(*v);  // halves away from zero
  return r == 0 ? 0.0 : r;    // a tiny negative would otherwise be written "-0"
}

double confidence(std::optional<double> c) {
  c = finite(c);
  if (!c) return 0.0;
  float rounded = static_cast<float>(std::round(*c * 100.0) / 100.0);
  // Written as the shortest decimal of the single-precision number, as the
  // platform's writer does for a float.
  return std::stod(fmt::format("{}", rounded));
}

std::string cutValue(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t n = utf8::decode(bytes + i, bytes + text.size(), cp);
    if (n == 0) n = 1;          // a stray byte counts on its own, so a broken text still advances
    size_t u = n == 4 ? 2 : 1;  // a character past U+FFFF is a surrogate pair
    if (units + u > kValueUnits) return text.substr(0, i) + "…";
    units += u;
    i += n;
  }
  return text;
}

std::optional<std::string> attrText(const platform::AttrValue& v) {
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  if (const double* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) return std::nullopt;
    return fmt::format("{}", *d);
  }
  return std::nullopt;
}

json::Value treeNode(const NodeFacts& f) {
  // The members come in the order of their names, as the writer would sort
  // them, and the node is a record, so writing it sorts nothing.
  json::Value node = json::Value::ordered();
  node.members().reserve(13);
  ValueMembers out{node};
  treeNodeMembers(f, out);
  return node;
}

std::string treeText(const TreeFacts& tree) {
  std::string text;
  text.reserve(32 + tree.nodes.size() * 160);
  json::Writer w(text, json::WriteOptions::bridge());
  TextMembers out{w};
  w.beginObject().key("nodes").beginArray();
  for (const NodeFacts& f : tree.nodes) {
    w.beginObject();
    treeNodeMembers(f, out);
    w.endObject();
  }
  w.endArray().key("windows").integer(tree.windows).endObject();
  return text;
}

json::Value actionMissing(const std::string& path) {
  json::Value out = json::Value::map();
  out.set("ok", false);
  out.set("error", fmt::format("nothing is at {} any more: read the tree again", path));
  return out;
}

json::Value actionResult(int ax_error, const std::string& action, json::Value element) {
  json::Value out = json::Value::map();
  out.set("ok", ax_error == 0);
  if (ax_error != 0)
    out.set("error", fmt::format("the app refused {} (AX error {})", action, ax_error));
  if (!element.isNull()) out.set("element", std::move(element));  // absent, never null
  return out;
}

json::Value windowEntry(std::optional<double> number, const std::optional<std::string>& title,
                        std::optional<double> x, std::optional<double> y,
                        std::optional<double> width, std::optional<double> height) {
  // The window number becomes an integer only when it is a finite value that
  // fits; anything else is reported as none (0).
  int64_t id = 0;
  if (auto n = finite(number); n && *n >= 0 && *n <= 2147483647.0) id = static_cast<int64_t>(*n);
  auto plain = [](std::optional<double> v) { return finite(v).value_or(0.0); };
  json::Value out = json::Value::map();
  out.set("id", id).set("title", title.value_or(""));
  out.set("frame", json::Value::array({plain(x), plain(y), plain(width), plain(height)}));
  return out;
}

json::Value clipboardResult(const std::optional<std::string>& text) {
  json::Value out = json::Value::map();
  out.set("text", text.value_or(""));
  return out;
}

json::Value pixelBox(const NormBox& b, double width, double height, double left, double top) {
  return json::Value::array({whole(b.x * width + left), whole((1 - b.y - b.h) * height + top),
                             whole(b.w * width), whole(b.h * height)});
}

json::Value screenWord(const std::string& text, json::Value box, std::vector<WordFacts> words,
                       std::optional<double> conf) {
  json::Value list = json::Value::array();
  for (WordFacts& w : words) {
    json::Value one = json::Value::map();
    one.set("text", std::move(w.text)).set("box", std::move(w.box));
    list.push(std::move(one));
  }
  json::Value out = json::Value::map();
  out.set("text", text).set("box", std::move(box)).set("words", std::move(list));
  out.set("confidence", confidence(conf));
  return out;
}

json::Value regionLine(std::vector<std::string> candidates, json::Value box,
                       std::optional<double> conf) {
  if (candidates.size() > 3) candidates.resize(3);
  json::Value out = json::Value::map();
  out.set("text", candidates.empty() ? std::string() : candidates.front());
  json::Value alts = json::Value::array();
  for (std::string& c : candidates) alts.push(std::move(c));
  out.set("alternatives", std::move(alts)).set("box", std::move(box));
  out.set("confidence", confidence(conf));
  return out;
}

}  // namespace pallix::bridge
