// libFuzzer entry for the script tool's rules on any text: the result reader
// must give a value, the lexer well-formed tokens and the refusal check an
// answer, without a crash or a hang, and a refusal always says why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/tools/script_check.h"
#include "service/tools/script_lexer.h"
#include "service/tools/script_result.h"

namespace {

// Words, numbers and symbols are never empty; line ends neither lead, trail
// nor follow one another; every token's text lies in the script, in order.
void checkTokens(std::string_view script, const std::vector<pallix::scriptToken>& tokens) {
  using pallix::scriptTokenKind;
  const char* from = script.data();
  for (size_t i = 0; i < tokens.size(); ++i) {
    const pallix::scriptToken& t = tokens[i];
    if (t.begin < from || t.begin + t.size > script.data() + script.size()) std::abort();
    from = t.begin + t.size;
    if (t.kind == scriptTokenKind::lineEnd) {
      if (i == 0 || i + 1 == tokens.size() || tokens[i - 1].kind == scriptTokenKind::lineEnd)
        std::abort();
    } else if ((t.kind == scriptTokenKind::word || t.kind == scriptTokenKind::number ||
                t.kind == scriptTokenKind::symbol) &&
               t.text().empty()) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pallix::json::Value v = pallix::fromAppleScript(text);
  (void)pallix::json::write(v);
  const auto tokens = pallix::lexScript(text);
  checkTokens(text, tokens);
  (void)pallix::joinTokens(tokens);
  pallix::Error refused = pallix::checkScript(text);
  if (refused && refused.message().empty()) std::abort();
  // With the app's own terms, what runs without them still runs.
  const pallix::Error withTerms = pallix::checkScript(text, [] {
    pallix::termTable t;
    t.add("read status", 0);
    t.add("clipboard", 0);
    return t;
  });
  if (!refused && withTerms) std::abort();
  const pallix::desktopApp app{"Jotter", "org.pallix.test.jotter", 1, true, ""};
  if (pallix::unwrapTell(text, app).size() > text.size()) std::abort();
  return 0;
}
