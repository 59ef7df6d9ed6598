// Connected areas found run by run: a row of a screenshot is a few long runs
// of one class, so joining the runs of neighbouring rows costs far less than
// joining pixel by pixel. Rows are cut into runs and labelled in blocks at
// once; only the joining runs through the rows in order.
#include "platform/grey_components.h"

#include <algorithm>

#include "platform/at_once.h"

namespace pallix::platform {

namespace {

struct Run {
  int x1, x2;  // inclusive
  bool dark;
};

// The runs of one class in each row, and where each row's runs start.
struct Runs {
  std::vector<Run> all;
  std::vector<size_t> rowStart;  // height + 1 entries
};

// The runs of rows [first, end); rowStart counts from the block's first run.
Runs runsIn(const GreyImage& g, int first, int end) {
  Runs r;
  r.rowStart.reserve(size_t(end - first) + 1);
  for (int y = first; y < end; ++y) {
    r.rowStart.push_back(r.all.size());
    const uint8_t* row = g.pixels.data() + size_t(y) * size_t(g.width);
    for (int x = 0; x < g.width;) {
      const bool dark = row[x] < kDarkBelow;
      int end_x = x + 1;
      while (end_x < g.width && (row[end_x] < kDarkBelow) == dark) ++end_x;
      r.all.push_back({x, end_x - 1, dark});
      x = end_x;
    }
  }
  r.rowStart.push_back(r.all.size());
  return r;
}

// Every row's runs, found in blocks of rows at once and laid end to end.
Runs runsOf(const GreyImage& g) {
  const std::vector<RowBlock> blocks = rowBlocks(g.height);
  if (blocks.size() <= 1) return runsIn(g, 0, g.height);
  std::vector<Runs> parts(blocks.size());
  atOnce(blocks.size(), [&](size_t k) { parts[k] = runsIn(g, blocks[k].first, blocks[k].end); });
  Runs r;
  size_t total = 0;
  for (const Runs& part : parts) total += part.all.size();
  r.all.reserve(total);
  r.rowStart.reserve(size_t(g.height) + 1);
  for (const Runs& part : parts) {
    const size_t before = r.all.size();
    for (size_t i = 0; i + 1 < part.rowStart.size(); ++i)
      r.rowStart.push_back(before + part.rowStart[i]);
    r.all.insert(r.all.end(), part.all.begin(), part.all.end());
  }
  r.rowStart.push_back(r.all.size());
  return r;
}

int findRoot(std::vector<int>& parent, int i) {
  while (parent[size_t(i)] != i) {
    parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    i = parent[size_t(i)];
  }
  return i;
}

void join(std::vector<int>& parent, int a, int b) {
  a = findRoot(parent, a), b = findRoot(parent, b);
  parent[size_t(std::max(a, b))] = std::min(a, b);
}

}  // namespace

Components components(const GreyImage& g) {
  const Runs runs = runsOf(g);
  std::vector<int> parent(runs.all.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = int(i);
  // Runs of one class in neighbouring rows that share a column are one area.
  for (int y = 1; y < g.height; ++y) {
    size_t a = runs.rowStart[size_t(y) - 1], b = runs.rowStart[size_t(y)];
    const size_t aEnd = runs.rowStart[size_t(y)], bEnd = runs.rowStart[size_t(y) + 1];
    while (a < aEnd && b < bEnd) {
      const Run &up = runs.all[a], &here = runs.all[b];
      if (up.dark == here.dark && std::max(up.x1, here.x1) <= std::min(up.x2, here.x2))
        join(parent, int(a), int(b));
      if (up.x2 < here.x2)
        ++a;
      else
        ++b;
    }
  }
  // Areas numbered in the order of their first run, row by row; then every
  // pixel labelled, blocks of rows at once.
  Components c;
  std::vector<int> dense(runs.all.size(), -1), area_of(runs.all.size());
  for (int y = 0; y < g.height; ++y)
    for (size_t i = runs.rowStart[size_t(y)]; i < runs.rowStart[size_t(y) + 1]; ++i) {
      const Run& run = runs.all[i];
      const int root = findRoot(parent, int(i));
      if (dense[size_t(root)] < 0) {
        dense[size_t(root)] = int(c.all.size());
        c.all.push_back({run.dark, run.x1, y, run.x2, y, 0});
      }
      const int k = dense[size_t(root)];
      area_of[i] = k;
      Component& comp = c.all[size_t(k)];
      comp.x1 = std::min(comp.x1, run.x1), comp.x2 = std::max(comp.x2, run.x2);
      comp.y2 = y;
      comp.area += run.x2 - run.x1 + 1;
    }
  c.label.resize(size_t(g.width) * size_t(g.height));
  rowsAtOnce(g.height, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const auto at = c.label.begin() + long(size_t(y) * size_t(g.width));
      for (size_t i = runs.rowStart[size_t(y)]; i < runs.rowStart[size_t(y) + 1]; ++i)
        std::fill(at + runs.all[i].x1, at + runs.all[i].x2 + 1, area_of[i]);
    }
  });
  return c;
}

}  // namespace pallix::platform
