// Connected areas found run by run: a row of a screenshot is a few long runs
// of one class, so joining the runs of neighbouring rows costs far less than
// joining pixel by pixel.
#include "platform/grey_components.h"

#include <algorithm>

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

Runs runsOf(const GreyImage& g) {
  Runs r;
  r.rowStart.reserve(size_t(g.height) + 1);
  for (int y = 0; y < g.height; ++y) {
    r.rowStart.push_back(r.all.size());
    const uint8_t* row = g.pixels.data() + size_t(y) * size_t(g.width);
    for (int x = 0; x < g.width;) {
      const bool dark = row[x] < kDarkBelow;
      int end = x + 1;
      while (end < g.width && (row[end] < kDarkBelow) == dark) ++end;
      r.all.push_back({x, end - 1, dark});
      x = end;
    }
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
  Components c;
  c.label.resize(size_t(g.width) * size_t(g.height));
  std::vector<int> dense(runs.all.size(), -1);
  for (int y = 0; y < g.height; ++y)
    for (size_t i = runs.rowStart[size_t(y)]; i < runs.rowStart[size_t(y) + 1]; ++i) {
      const Run& run = runs.all[i];
      const int root = findRoot(parent, int(i));
      if (dense[size_t(root)] < 0) {
        dense[size_t(root)] = int(c.all.size());
        c.all.push_back({run.dark, run.x1, y, run.x2, y, 0});
      }
      const int k = dense[size_t(root)];
      Component& comp = c.all[size_t(k)];
      comp.x1 = std::min(comp.x1, run.x1), comp.x2 = std::max(comp.x2, run.x2);
      comp.y2 = y;
      comp.area += run.x2 - run.x1 + 1;
      const auto at = c.label.begin() + long(size_t(y) * size_t(g.width));
      std::fill(at + run.x1, at + run.x2 + 1, k);
    }
  return c;
}

}  // namespace pallix::platform
