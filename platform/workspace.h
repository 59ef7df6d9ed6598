// The workspace's pictures of files: what NSWorkspace's iconForFile gives the
// program for an app bundle. Any thread.
#pragma once

#include <string>

#include "platform/image.h"

namespace pallix::platform {

// The icon of the file or bundle at path, drawn square at size points and
// scale pixels per point. The stand-in draws every app the same way: a
// rounded tile in a colour of its own with the first letter of its name.
Image workspaceIcon(const std::string& path, double size, double scale);

}  // namespace pallix::platform
