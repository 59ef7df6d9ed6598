// libFuzzer entry for the Tree node decoder: any bytes must decode into the
// very nodes that parsing the text whole and decoding each node with
// json::Fields gives.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/tools/tree.h"
#include "service/tools/tree_nodes_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (pallix::shown(pallix::axNodesOf(text)) != pallix::shown(pallix::parsedNodesOf(text)))
    std::abort();
  return 0;
}
