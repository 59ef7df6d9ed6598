#include "platform/grey_components.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace pallix::platform {
namespace {

// Rows of '#' (dark, 0) and '.' (light, 255).
GreyImage drawn(const std::vector<std::string>& rows) {
  GreyImage g{int(rows[0].size()), int(rows.size()), {}};
  for (const std::string& row : rows)
    for (char ch : row) g.pixels.push_back(ch == '#' ? 0 : 255);
  return g;
}

// Straightforward labelling to compare with: a flood fill from every pixel
// not labelled yet, row by row.
Components reference(const GreyImage& g) {
  Components c;
  c.label.assign(g.pixels.size(), -1);
  auto dark = [&](int x, int y) {
    return g.pixels[size_t(y) * size_t(g.width) + size_t(x)] < kDarkBelow;
  };
  for (int y0 = 0; y0 < g.height; ++y0)
    for (int x0 = 0; x0 < g.width; ++x0) {
      if (c.label[size_t(y0) * size_t(g.width) + size_t(x0)] >= 0) continue;
      const int k = int(c.all.size());
      Component comp{dark(x0, y0), x0, y0, x0, y0, 0};
      std::deque<std::pair<int, int>> todo{{x0, y0}};
      c.label[size_t(y0) * size_t(g.width) + size_t(x0)] = k;
      while (!todo.empty()) {
        auto [x, y] = todo.front();
        todo.pop_front();
        comp.x1 = std::min(comp.x1, x), comp.x2 = std::max(comp.x2, x);
        comp.y1 = std::min(comp.y1, y), comp.y2 = std::max(comp.y2, y);
        ++comp.area;
        const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& s : steps) {
          const int u = x + s[0], v = y + s[1];
          if (u < 0 || v < 0 || u >= g.width || v >= g.height) continue;
          int& l = c.label[size_t(v) * size_t(g.width) + size_t(u)];
          if (l >= 0 || dark(u, v) != comp.dark) continue;
          l = k;
          todo.push_back({u, v});
        }
      }
      c.all.push_back(comp);
    }
  return c;
}

// A seeded pseudo-random image with about `dark` percent dark pixels.
GreyImage noise(int w, int h, unsigned seed, unsigned dark) {
  GreyImage g{w, h, {}};
  for (int i = 0; i < w * h; ++i) {
    seed = seed * 1103515245u + 12345u;
    g.pixels.push_back((seed >> 16) % 100 < dark ? 20 : 230);
  }
  return g;
}

// Teeth two pixels apart from the top to the last row, where a bar joins
// them: one dark area that only the last row makes one.
GreyImage comb(int teeth, int height) {
  std::vector<std::string> rows(size_t(height - 1), std::string());
  for (std::string& row : rows)
    for (int t = 0; t < teeth; ++t) row += t + 1 < teeth ? "#." : "#";
  rows.push_back(std::string(size_t(2 * teeth - 1), '#'));
  return drawn(rows);
}

TEST(GreyComponents, MatchAFloodFillLabelForLabel) {
  struct Case {
    const char* name;
    GreyImage image;
    size_t count;
  } cases[] = {
      {"one pixel", drawn({"#"}), 1},
      {"all light", drawn({"....", "...."}), 1},
      {"diagonal neighbours are apart", drawn({"#.", ".#"}), 4},
      {"a U joins only at its foot", drawn({"#.#", "#.#", "###"}), 2},
      {"a ring holds a hole", drawn({".....", ".###.", ".#.#.", ".###.", "....."}), 3},
      {"a comb joined at the bottom row", drawn({"#.#.#.#", "#.#.#.#", "#######"}), 4},
      {"a spiral",
       drawn({"#######", "......#", "#####.#", "#...#.#", "#.###.#", "#.....#", "#######"}), 2},
      {"a single row", drawn({"##..#.###"}), 5},
      {"a single column", drawn({"#", "#", ".", "#"}), 3},
      {"noise, sparse", noise(23, 17, 7, 30), 0},
      {"noise, even", noise(31, 19, 11, 50), 0},
      {"noise, dense", noise(17, 29, 3, 70), 0},
      // Tall enough to be cut into blocks of rows labelled at once: areas
      // cross the blocks' edges.
      {"tall noise, sparse", noise(41, 701, 5, 35), 0},
      {"tall noise, dense", noise(29, 517, 13, 65), 0},
      {"tall comb joined only at its foot", comb(9, 640), 9},
  };
  for (const Case& c : cases) {
    const Components got = components(c.image);
    const Components want = reference(c.image);
    EXPECT_EQ(got.label, want.label) << c.name;
    EXPECT_EQ(got.all, want.all) << c.name;
    if (c.count) {
      EXPECT_EQ(got.all.size(), c.count) << c.name;
    }
  }
}

TEST(GreyComponents, AnEmptyImageHasNone) {
  const Components c = components(GreyImage{});
  EXPECT_TRUE(c.all.empty());
  EXPECT_TRUE(c.label.empty());
}

}  // namespace
}  // namespace pallix::platform
