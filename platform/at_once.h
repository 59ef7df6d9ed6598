// Short pieces of one image's work done at once: on the calling thread and
// a crew of threads kept for the purpose and shared by every caller
// (drawing strips, converting pixels, labelling areas, compressing rows). Its
// threads live as long as the process, so what one keeps for itself (the
// renderer's text machinery) serves every picture after. Any thread.
//
//   rowsAtOnce(image.height, [&](int first, int end) { convert rows [first, end) });
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace pallix::platform {

// Runs job(0) .. job(count - 1), each once, and returns when all are done.
void atOnce(std::size_t count, const std::function<void(std::size_t)>& job);

// Rows fewer than this are one block: a crew's hand-over costs about what
// converting a few hundred thousand pixels does.
constexpr int kLeastRowsPerBlock = 64;

struct RowBlock {
  int first = 0, end = 0;  // rows [first, end)
};

// Blocks of rows that together are [0, rows), top to bottom: one per
// thread at most, one when the rows are few; none when there are none.
std::vector<RowBlock> rowBlocks(int rows);

// Runs job(first, end) for every block of rowBlocks(rows) at once; on this
// thread alone when there is only one block.
void rowsAtOnce(int rows, const std::function<void(int first, int end)>& job);

}  // namespace pallix::platform
