// Reading a short file of settings that a person may have put in place.
#pragma once

#include <cstddef>
#include <string>

#include "weft/small_file.h"

namespace weft::gtk {

// Reads the file at `path` (a link is followed) when it is a regular file of at most
// `max_bytes`. Anything else there (a folder, a FIFO, a device, a larger file, one that
// cannot be opened) is refused with the reason, without waiting on it: the file is opened
// without blocking and judged by what the open file is, so a FIFO swapped in after a look
// at the path cannot hold the start up.
SmallFile read_small_file(const std::string& path, std::size_t max_bytes);

}  // namespace weft::gtk
