#include "bridge/ocr.h"

#include <unicode/uchar.h>

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "bridge/answer.h"
#include "bridge/qv.h"
#include "bridge/records.h"
#include "common/utf8.h"
#include "platform/image.h"

namespace pallix::bridge {

namespace {

// The largest bitmap a region is enlarged into (about a 2880 x 1800 screen
// at three times its size, with room to spare).
constexpr double kMostPixels = 1 << 27;

NormBox normOf(const platform::Rect& r) { return {r.x, r.y, r.w, r.h}; }

// The byte ranges of the runs of characters that are not white space.
std::vector<std::pair<size_t, size_t>> wordRanges(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t start = std::string::npos;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t n = utf8::decode(bytes + i, bytes + text.size(), cp);
    const bool space = n != 0 && u_isUWhiteSpace(static_cast<UChar32>(cp));
    if (n == 0) n = 1;  // a stray byte is a character of its own
    if (space && start != std::string::npos)
      ranges.emplace_back(start, i), start = std::string::npos;
    if (!space && start == std::string::npos) start = i;
    i += n;
  }
  if (start != std::string::npos) ranges.emplace_back(start, text.size());
  return ranges;
}

}  // namespace

json::Value ocrLines(const std::vector<platform::TextObservation>& seen, double width,
                     double height) {
  json::Value lines = json::Value::array();
  for (const platform::TextObservation& o : seen) {
    if (o.candidates.empty() || o.candidates.front().text.empty()) continue;
    const platform::RecognizedText& best = o.candidates.front();
    std::vector<WordFacts> words;
    for (auto [begin, end] : wordRanges(best.text))
      if (auto b = best.boxFor(begin, end))
        words.push_back(
            {best.text.substr(begin, end - begin), pixelBox(normOf(*b), width, height)});
    lines.push(screenWord(best.text, pixelBox(normOf(o.box), width, height), std::move(words),
                          best.confidence));
  }
  return lines;
}

json::Value regionLines(const std::vector<platform::TextObservation>& seen,
                        const platform::Rect& region) {
  json::Value lines = json::Value::array();
  for (const platform::TextObservation& o : seen) {
    if (o.candidates.empty()) continue;
    std::vector<std::string> texts;
    for (const platform::RecognizedText& c : o.candidates) texts.push_back(c.text);
    lines.push(regionLine(std::move(texts),
                          pixelBox(normOf(o.box), region.w, region.h, region.x, region.y),
                          o.candidates.front().confidence));
  }
  return lines;
}

std::optional<RegionCut> cutOf(double x, double y, double w, double h, double scale, int width,
                               int height) {
  for (double v : {x, y, w, h, scale})
    if (!std::isfinite(v)) return std::nullopt;
  if (!(w > 0 && h > 0 && scale > 0)) return std::nullopt;
  const double left = std::floor(std::max(x, 0.0)), top = std::floor(std::max(y, 0.0));
  const double right = std::ceil(std::min(x + w, static_cast<double>(width)));
  const double bottom = std::ceil(std::min(y + h, static_cast<double>(height)));
  if (!(right > left && bottom > top)) return std::nullopt;
  const double sw = std::floor((right - left) * scale), sh = std::floor((bottom - top) * scale);
  if (sw < 1 || sh < 1 || sw * sh > kMostPixels) return std::nullopt;
  return RegionCut{static_cast<int>(left),         static_cast<int>(top),
                   static_cast<int>(right - left), static_cast<int>(bottom - top),
                   static_cast<int>(sw),           static_cast<int>(sh)};
}

}  // namespace pallix::bridge

extern "C" {

char* qv_ocr(const char* image_path) {
  using namespace pallix;
  try {
    auto image = platform::loadImage(image_path ? image_path : "");
    if (!image.ok() || image->empty()) return bridge::qvAnswer("[]");
    auto seen = platform::recognizeText(*image, 1);
    if (!seen.ok()) return bridge::qvAnswer("[]");
    return bridge::qv_json(bridge::ocrLines(*seen, image->width, image->height));
  } catch (const std::exception&) {
    return bridge::qvAnswer("[]");
  }
}

char* qv_ocr_region(const char* image_path, double x, double y, double w, double h, double scale) {
  using namespace pallix;
  try {
    auto image = platform::loadImage(image_path ? image_path : "");
    if (!image.ok()) return bridge::qvAnswer("[]");
    auto cut = bridge::cutOf(x, y, w, h, scale, image->width, image->height);
    if (!cut) return bridge::qvAnswer("[]");
    auto part = platform::crop(*image, cut->x, cut->y, cut->w, cut->h);
    if (!part.ok()) return bridge::qvAnswer("[]");
    auto seen = platform::recognizeText(platform::scaled(*part, cut->scaledW, cut->scaledH), 3);
    if (!seen.ok()) return bridge::qvAnswer("[]");
    const platform::Rect region{static_cast<double>(cut->x), static_cast<double>(cut->y),
                                static_cast<double>(cut->w), static_cast<double>(cut->h)};
    return bridge::qv_json(bridge::regionLines(*seen, region));
  } catch (const std::exception&) {
    return bridge::qvAnswer("[]");
  }
}

}  // extern "C"
