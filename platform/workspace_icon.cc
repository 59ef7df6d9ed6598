/*
 * Draws an app's icon from its path alone. The file name's stem picks a tint by hash and gives the
 * letter, and a Canvas paints a rounded gradient tile with that letter centred in white. The file
 * itself is never read, so two paths with the same stem always get the same icon.
 */
#include <cctype>
#include <filesystem>
#include <functional>

#include "platform/canvas.h"
#include "platform/workspace.h"

namespace pallix::platform {

Image workspaceIcon(const std::string& path, double size, double scale) {
  const std::string name = std::filesystem::path(path).stem().string();
  // An empty stem, as for an empty path, draws a question mark. The cast to unsigned char keeps
  // the value in range for std::toupper.
  const unsigned char first = name.empty() ? '?' : static_cast<unsigned char>(name[0]);
  // A hue of the app's own, the same on every call.
  const size_t hash = std::hash<std::string>{}(name);
  static const unsigned kTints[] = {0x3B82F6, 0x10B981, 0xF59E0B, 0xEF4444, 0x8B5CF6, 0x0EA5E9};
  const Color tint = Color::hex(kTints[hash % std::size(kTints)]);
  const Color deep{tint.r * 0.7, tint.g * 0.7, tint.b * 0.7, 1};

  Canvas canvas({size, size}, scale);
  const double inset = size * 0.06;
  const Rect tile{inset, inset, size - 2 * inset, size - 2 * inset};
  canvas.fill(Path::roundedRect(tile, tile.w * 0.225),
              LinearGradient{{tint, deep}, {0, tile.maxY()}, {0, tile.y}});
  const char letter[2] = {static_cast<char>(std::toupper(first)), 0};
  TextLayout layout;
  layout.align = Align::centre;
  layout.vertical_centre = true;
  canvas.drawText({{letter, Font{size * 0.55, Weight::bold}, Color{1, 1, 1, 1}}}, tile, layout);
  return canvas.image();
}

}  // namespace pallix::platform
