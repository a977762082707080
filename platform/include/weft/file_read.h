// Reading the application's own small files (saved sessions, print setup, configuration)
// without ever waiting on them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace weft {

// The whole content of the file at `path` when it is a regular file of at most `max_bytes`;
// nothing otherwise. A FIFO, a device, a socket or a folder in its place is never opened for
// reading in a way that could wait, and never read: the user interface reads these files
// on its own thread, and a FIFO opened for reading waits for a writer that may never come.
// A symbolic link is followed to a regular file only.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);

}  // namespace weft
