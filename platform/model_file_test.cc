#include "platform/model_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pallix::platform {
namespace {

// A model file's parts by their number; an absent part has none.
using Parts = std::map<int, std::string>;

// The bytes of a model file of `count` parts, those of `parts` present.
std::vector<char> modelFile(int32_t count, const Parts& parts) {
  std::vector<char> out(4 + 8 * size_t(count));
  std::memcpy(out.data(), &count, 4);
  for (int32_t i = 0; i < count; ++i) {
    int64_t start = -1;
    if (auto p = parts.find(i); p != parts.end()) {
      start = int64_t(out.size());
      out.insert(out.end(), p->second.begin(), p->second.end());
    }
    std::memcpy(out.data() + 4 + 8 * size_t(i), &start, 8);
  }
  return out;
}

// The parts a model file holds, as the engine library reads its table (a
// part runs to the next one present); none when its table is not sound.
std::optional<Parts> partsIn(const std::vector<char>& file) {
  int32_t count = 0;
  if (file.size() < 4) return std::nullopt;
  std::memcpy(&count, file.data(), 4);
  if (count < 1 || file.size() < 4 + 8 * size_t(count)) return std::nullopt;
  std::vector<int64_t> starts(static_cast<size_t>(count));
  std::memcpy(starts.data(), file.data() + 4, 8 * size_t(count));
  Parts parts;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] < 0) continue;
    int64_t end = int64_t(file.size());
    for (size_t j = i + 1; j < starts.size(); ++j)
      if (starts[j] >= 0) {
        end = starts[j];
        break;
      }
    if (end < starts[i]) return std::nullopt;
    parts[int(i)] = std::string(file.data() + starts[i], size_t(end - starts[i]));
  }
  return parts;
}

class ModelFile : public ::testing::Test {
 protected:
  std::string write(const std::vector<char>& bytes) {
    std::ofstream(path_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path_.string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  const std::filesystem::path path_ =
      std::filesystem::temp_directory_path() /
      ("pallix-model-" + std::to_string(::getpid()) + ".traineddata");
};

// The parts left out are marked absent and their bytes gone; every other
// part keeps its bytes, an absent one stays absent, and a part asked to be
// left out that the file does not have changes nothing.
TEST_F(ModelFile, LeavesOutTheAskedPartsAndKeepsTheRest) {
  const Parts all = {{0, "config"}, {2, "lstm-net"}, {3, ""}, {4, "word list, large"}, {5, "v1"}};
  struct Case {
    std::vector<int> leave_out;
    Parts left;
  } cases[] = {
      {{}, all},
      {{4}, {{0, "config"}, {2, "lstm-net"}, {3, ""}, {5, "v1"}}},
      {{0, 5}, {{2, "lstm-net"}, {3, ""}, {4, "word list, large"}}},
      {{1, 6, -1, 99}, all},
      {{0, 2, 3, 4, 5}, {}},
  };
  const std::string path = write(modelFile(6, all));
  for (const Case& c : cases) {
    std::optional<std::vector<char>> read = modelFileWithout(path, c.leave_out);
    ASSERT_TRUE(read);
    std::optional<Parts> parts = partsIn(*read);
    ASSERT_TRUE(parts);
    EXPECT_EQ(*parts, c.left) << c.leave_out.size() << " left out";
    size_t bytes = 4 + 8 * 6;
    for (const auto& [i, part] : c.left) bytes += part.size();
    EXPECT_EQ(read->size(), bytes);
  }
}

// A file whose table is not a model file's comes whole; a file that cannot
// be read, not at all.
TEST_F(ModelFile, GivesAFileOfAnotherFormatWholeAndNoneForNoFile) {
  std::vector<char> too_many = modelFile(2, {{0, "a"}, {1, "b"}});
  const int32_t huge = 1 << 20;
  std::memcpy(too_many.data(), &huge, 4);
  std::vector<char> past_end = modelFile(2, {{0, "a"}, {1, "b"}});
  const int64_t beyond = 1000;
  std::memcpy(past_end.data() + 12, &beyond, 8);
  for (const std::vector<char>& file :
       {too_many, past_end, std::vector<char>{'a', 'b'}, std::vector<char>{}}) {
    std::optional<std::vector<char>> read = modelFileWithout(write(file), {0});
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, file);
  }
  EXPECT_FALSE(modelFileWithout("/nonexistent/eng.traineddata", {}));
}

}  // namespace
}  // namespace pallix::platform
