// libFuzzer entry for the script tool's rules on any text: the result reader
// must give a value and the refusal check an answer, without a crash or a
// hang, and a refusal always says why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/script_check.h"
#include "service/script_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pallix::json::Value v = pallix::fromAppleScript(text);
  (void)pallix::json::write(v);
  pallix::Error refused = pallix::checkScript(text);
  if (refused && refused.message().empty()) std::abort();
  const pallix::desktopApp app{"Jotter", "org.pallix.test.jotter", 1, true, ""};
  if (pallix::unwrapTell(text, app).size() > text.size()) std::abort();
  return 0;
}
