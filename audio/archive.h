// The meeting audio archive is private to the person: its folders are made
// 0700 and its files created 0600 whatever the process's umask, since a
// recording of a meeting must not be readable by other local users. Folders
// and files that already exist keep the mode they have.
#pragma once

#include <string>

namespace ferrow {

// What failed: the errno and the path it concerns; `err` 0 means success.
struct PathFailure {
  int err = 0;
  std::string path;
};

// Makes `folder` with every missing parent, each one it makes private.
PathFailure makePrivateFolders(const std::string& folder);

// Opens `path` with `flags` (which include O_CREAT for a file that may be
// new), creating it private. Answers the descriptor, or -1 with errno set.
int openPrivate(const std::string& path, int flags);

}  // namespace ferrow
