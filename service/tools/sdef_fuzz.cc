// libFuzzer entry for the scripting-definition summary: any bytes must read
// as an sdef or fail with a sentence, and a document that reads must render,
// with and without a filter, into an answer that always has its two lists.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"
#include "service/tools/sdef.h"

namespace {

void check(const pallix::json::Value& answer) {
  for (const char* list : {"commands", "classes"}) {
    const pallix::json::Value* v = answer.findExact(list);
    if (v == nullptr || !v->isArray()) std::abort();
  }
  if (pallix::json::write(answer).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  auto doc = pallix::parseSdef(xml);
  if (!doc.ok()) {
    if (doc.error().message().empty()) std::abort();  // a refusal always says why
    return 0;
  }
  check(pallix::dictionaryOf("App", *doc, ""));
  // A filter taken from the input itself, so that some lines pass and some not.
  check(pallix::dictionaryOf("App", *doc, std::string(xml.substr(size / 2, 3))));
  return 0;
}
