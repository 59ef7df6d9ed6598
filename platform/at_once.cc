/*
 * Runs jobs at once on a crew made on first use plus the calling thread, and splits image rows
 * into contiguous blocks for it.
 */
#include "platform/at_once.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "common/crew.h"

namespace pallix::platform {

namespace {

constexpr int kMostBlocks = 8;

int blocksWanted() { return std::clamp(int(std::thread::hardware_concurrency()), 1, kMostBlocks); }

Crew& crew() {
  // One thread fewer than the blocks wanted, since the calling thread takes a share too.
  static Crew crew(size_t(blocksWanted() - 1));
  return crew;
}

}  // namespace

void atOnce(std::size_t count, const std::function<void(std::size_t)>& job) {
  crew().run(count, job);
}

std::vector<RowBlock> rowBlocks(int rows) {
  std::vector<RowBlock> blocks;
  if (rows <= 0) return blocks;
  // For example, 300 rows on 8 hardware threads give 300 / 64 = 4 blocks, [0,75) to [225,300); the
  // int64_t products keep rows * (k + 1) from overflowing.
  const int count = std::clamp(rows / kLeastRowsPerBlock, 1, blocksWanted());
  for (int k = 0; k < count; ++k)
    blocks.push_back({int(int64_t(rows) * k / count), int(int64_t(rows) * (k + 1) / count)});
  return blocks;
}

void rowsAtOnce(int rows, const std::function<void(int first, int end)>& job) {
  const std::vector<RowBlock> blocks = rowBlocks(rows);
  // A single block runs inline and skips the crew's hand-over.
  if (blocks.size() == 1) return job(blocks[0].first, blocks[0].end);
  atOnce(blocks.size(), [&](size_t k) { job(blocks[k].first, blocks[k].end); });
}

}  // namespace pallix::platform
