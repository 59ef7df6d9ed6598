// libFuzzer entry: the reader in both modes, the record decoder and the
// writer must never crash, and what the reader accepts must write as valid
// JSON that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pallix::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (ParseMode mode : {ParseMode::whole, ParseMode::firstValue}) {
    auto v = parse(text, {.mode = mode});
    if (!v.ok()) continue;
    const std::string once = write(*v);
    auto again = parse(once);
    if (!again.ok() || write(*again) != once) std::abort();
    std::string app, raw;
    int64_t depth = 0;
    std::vector<double> from;
    Fields(*v, text).text("app", app).integer("depth", depth).numbers("from", from).raw("args", raw);
    (void)write(*v, {.indent = 1});
  }
  auto r = reformat(text, {.indent = 2});
  if (r.ok() != valid(text)) std::abort();
  return 0;
}
