#include "platform/model_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pallix::platform {

namespace {

// More parts than this in the table: a file of another format (or of the
// other byte order, which this machine does not write).
constexpr int32_t kMostParts = 1000;

struct Part {
  int64_t start = -1, size = 0;  // start -1: absent
};

// The parts the table of a file of `file_size` bytes names; none when the
// table is not one of a model file.
std::optional<std::vector<Part>> partsOf(std::ifstream& in, int64_t file_size) {
  int32_t count = 0;
  if (!in.read(reinterpret_cast<char*>(&count), sizeof count) || count < 1 || count > kMostParts)
    return std::nullopt;
  std::vector<int64_t> starts(size_t(count), 0);
  if (!in.read(reinterpret_cast<char*>(starts.data()), std::streamsize(starts.size() * 8)))
    return std::nullopt;
  const int64_t table_end = 4 + 8 * int64_t(count);
  std::vector<Part> parts(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] < 0) continue;
    // A part runs to the start of the next present one, the last to the end.
    int64_t end = file_size;
    for (size_t j = i + 1; j < starts.size(); ++j)
      if (starts[j] >= 0) {
        end = starts[j];
        break;
      }
    if (starts[i] < table_end || end < starts[i] || end > file_size) return std::nullopt;
    parts[i] = {starts[i], end - starts[i]};
  }
  return parts;
}

std::optional<std::vector<char>> wholeFile(std::ifstream& in) {
  in.clear();
  in.seekg(0);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::vector<char>> modelFileWithout(const std::string& path,
                                                  const std::vector<int>& leave_out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const int64_t file_size = in.tellg();
  in.seekg(0);
  std::optional<std::vector<Part>> parts = partsOf(in, file_size);
  if (!parts) return wholeFile(in);
  for (int i : leave_out)
    if (i >= 0 && size_t(i) < parts->size()) (*parts)[size_t(i)] = {};

  const int32_t count = int32_t(parts->size());
  int64_t size = 4 + 8 * int64_t(count);
  std::vector<int64_t> starts;
  for (const Part& p : *parts) {
    starts.push_back(p.start < 0 ? -1 : size);
    if (p.start >= 0) size += p.size;
  }
  std::vector<char> out(size_t(size), 0);
  std::memcpy(out.data(), &count, sizeof count);
  std::memcpy(out.data() + 4, starts.data(), starts.size() * 8);
  for (size_t i = 0; i < parts->size(); ++i) {
    const Part& p = (*parts)[i];
    if (p.start < 0) continue;
    in.seekg(p.start);
    if (!in.read(out.data() + starts[i], std::streamsize(p.size))) return std::nullopt;
  }
  return out;
}

}  // namespace pallix::platform
