// A short file of settings as the platform found it on disk.
#pragma once

#include <cstddef>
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

// Reads the file at `path` (a link is followed) when it is a regular file of at most
// `max_bytes`. Anything else there (a folder, a FIFO, a device, a socket, a larger file, one
// that cannot be opened) is refused with the reason, without waiting on it: the user
// interface reads these files on its own thread, and a FIFO opened for reading waits for a
// writer that may never come. What is at the path is looked at before it is opened, so no
// device is ever opened (opening some has effects of their own); then the file is opened
// without blocking and judged again by what the open file is, so a FIFO swapped in after
// the look cannot hold anything up.
SmallFile read_small_file(const std::string& path, std::size_t max_bytes);

}  // namespace weft
