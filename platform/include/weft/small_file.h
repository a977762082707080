// A short file of settings as the platform found it on disk.
#pragma once

#include <string>

namespace weft {

struct SmallFile {
  enum class State {
    missing,  // no file at that path
    read,     // `text` holds the whole file
    refused,  // there is something at that path, but not a file that may be read: `problem` says why
  };
  State state = State::missing;
  std::string text;
  std::string problem;
};

}  // namespace weft
