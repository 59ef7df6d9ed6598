// A recognition model's file read without some of its parts. Tesseract's
// model file ("traineddata") is a table of where each part starts followed
// by the parts; the library copies every part of the file it is given
// before it looks at any, so a part it will not read (a word list it holds
// in its cache already) is best left out of what it is given. Any thread.
//
//   std::optional<std::vector<char>> bytes = modelFileWithout(path, {kLstmWordList});
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pallix::platform {

// The parts of a model file by their place in its table.
enum ModelPart : int {
  kLstmPunctuation = 18,
  kLstmWordList = 19,
  kLstmNumbers = 20,
};

// The file's bytes, with the parts numbered in `leave_out` marked absent in
// its table and their bytes gone; a file of another format whole. None when
// the file cannot be read.
std::optional<std::vector<char>> modelFileWithout(const std::string& path,
                                                  const std::vector<int>& leave_out);

}  // namespace pallix::platform
