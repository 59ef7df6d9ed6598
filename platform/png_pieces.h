// The PNG files the desktop writes, and reading them back, fast: the rows
// are filtered by their left neighbour and deflated in pieces at once, each
// piece on its own (a full flush between them) and in an IDAT chunk of its
// own, so that a reader that knows the form inflates the pieces at once too.
// The result is an ordinary PNG (8-bit RGBA, one zlib stream) that any
// reader decodes. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/image.h"

namespace pallix::platform {

// The PNG bytes of a non-empty image; empty when deflating failed.
std::string piecewisePng(const Image& image);

// The image of PNG bytes in the form piecewisePng writes, its check sums
// verified; none for any other file (which another reader must decode).
std::optional<Image> readPiecewisePng(std::string_view png);

}  // namespace pallix::platform
