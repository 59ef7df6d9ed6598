// libFuzzer entry: the reader in both modes, the record decoder, the event
// walk and the writer must never crash; what the reader accepts must write as
// valid JSON that reads back to the same text, and the event walk must accept
// what the reader accepts and read its literals as the reader does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"

namespace {

using namespace pallix::json;

// Reads every literal the walk meets both ways and stops on a difference.
class Literals final : public Events {
 public:
  void open(char) override {}
  void close(char) override {}
  void key(std::string_view literal) override { string(literal); }
  void string(std::string_view literal) override {
    std::string decoded;
    textOf(literal, decoded);
    auto v = parse(literal);
    if (!v.ok() || v->asString() != decoded) std::abort();
  }
  void number(std::string_view literal) override {
    const double d = numberOf(literal);
    auto v = parse(literal);
    const double parsed = v.ok() ? v->asDouble() : 0;
    if (!v.ok() || std::memcmp(&d, &parsed, sizeof d) != 0) std::abort();
  }
  void literal(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Literals literals;
  if (scan(text, literals).ok() != valid(text)) std::abort();
  for (ParseMode mode : {ParseMode::whole, ParseMode::firstValue}) {
    auto v = parse(text, {.mode = mode});
    if (!v.ok()) continue;
    const std::string once = write(*v);
    auto again = parse(once);
    if (!again.ok() || write(*again) != once) std::abort();
    std::string app, raw;
    int64_t depth = 0;
    std::vector<double> from;
    Fields(*v, text)
        .text("app", app)
        .integer("depth", depth)
        .numbers("from", from)
        .raw("args", raw);
    (void)write(*v, {.indent = 1});
  }
  auto r = reformat(text, {.indent = 2});
  if (r.ok() != valid(text)) std::abort();
  return 0;
}
