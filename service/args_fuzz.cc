// libFuzzer entry for the argument decoder: any bytes must decode or fault
// with a sentence, without crashing; no arguments at all are never a fault.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  pallix::Result<pallix::desktopArgs> a = pallix::decodeArgs(raw);
  if (!a.ok() && a.error().message().empty()) std::abort();  // a fault always says why
  if (raw.empty() && !a.ok()) std::abort();
  return 0;
}
