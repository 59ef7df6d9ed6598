// Stand-in for `screencapture`, as far as the program uses it:
//
//   screencapture [-x] [-o] [-l <window id> | -R <x,y,w,h>] <file>
//
// asks the resident simulated desktop, over its control channel, to render
// what the screen shows ({"do":"capture"}) and to write it as a PNG at the
// file's absolute path: one window by its number (-l; its whole frame, also
// where it lies off every screen, at the scale of the screen holding most of
// it), a rectangle of a screen in points (-R), or the whole main screen. -x
// (no sound) and -o (no window shadow) change nothing here. Like the real program it exits 0 when
// the file was written, and 1 with a sentence on standard error when not.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/control_channel.h"

namespace {

namespace json = pallix::json;

int usage() {
  std::fprintf(stderr,
               "usage: screencapture [-x] [-o] [-l <window id>] [-R <x,y,w,h>] file\n"
               "  -x  do not play sounds\n"
               "  -o  in window capture mode, do not capture the shadow of the window\n"
               "  -l  capture this window id\n"
               "  -R  capture screen rect\n");
  return 1;
}

std::optional<long> wholeNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return std::nullopt;
  return n;
}

// "x,y,w,h" in points; width and height above 0.
std::optional<std::vector<double>> rectangle(const std::string& text) {
  std::vector<double> out;
  size_t at = 0;
  while (out.size() < 4) {
    const size_t comma = text.find(',', at);
    const std::string part =
        text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    char* end = nullptr;
    const double v = std::strtod(part.c_str(), &end);
    if (part.empty() || *end != '\0') return std::nullopt;
    out.push_back(v);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (out.size() != 4 || text.find(',', at) != std::string::npos || out[2] <= 0 || out[3] <= 0)
    return std::nullopt;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<long> window;
  std::optional<std::vector<double>> rect;
  opterr = 0;
  for (int c; (c = getopt(argc, argv, "xol:R:")) != -1;) {
    switch (c) {
      case 'x':
      case 'o':
        break;
      case 'l':
        window = wholeNumber(optarg);
        if (!window) {
          std::fprintf(stderr, "screencapture: invalid window id %s\n", optarg);
          return 1;
        }
        break;
      case 'R':
        rect = rectangle(optarg);
        if (!rect) {
          std::fprintf(stderr, "screencapture: invalid rect %s\n", optarg);
          return 1;
        }
        break;
      default:
        std::fprintf(stderr, "screencapture: illegal option -- %c\n", optopt);
        return usage();
    }
  }
  if (optind != argc - 1 || (window && rect)) return usage();

  std::error_code ec;
  const std::string path = std::filesystem::absolute(argv[optind], ec).string();
  json::Value request = json::Value::ordered();
  request.set("do", "capture").set("path", path.empty() ? std::string(argv[optind]) : path);
  if (window) request.set("window", *window);
  if (rect)
    request.set("rect", json::Value::array({(*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]}));

  const char* failed = window ? "could not create image from window"
                       : rect ? "could not create image from rect"
                              : "could not create image from display";
  auto reply =
      pallix::platform::askControl(pallix::platform::controlSocketPath(), json::write(request));
  if (!reply.ok()) {
    std::fprintf(stderr, "%s: no simulated desktop answered (%s)\n", failed,
                 reply.error().message().c_str());
    return 1;
  }
  auto answer = json::parse(*reply);
  const json::Value* ok = answer.ok() && answer->isObject() ? answer->findExact("ok") : nullptr;
  if (!ok || !ok->isBool() || !ok->asBool() || !std::filesystem::is_regular_file(path, ec)) {
    std::fprintf(stderr, "%s\n", failed);
    return 1;
  }
  return 0;
}
