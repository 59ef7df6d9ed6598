/*
 * Copies JSON text into malloc'ed, NUL-terminated buffers; qv_json writes a value in the bridge
 * style and answers "null" when writing throws.
 */
#include "bridge/answer.h"

#include <cstdlib>
#include <cstring>

namespace pallix::bridge {

char* qvAnswer(std::string_view text) noexcept {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) std::abort();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

char* qv_json(const json::Value& v) noexcept {
  try {
    return qvAnswer(json::write(v, json::WriteOptions::bridge()));
  } catch (...) {
    return qvAnswer("null");
  }
}

}  // namespace pallix::bridge
