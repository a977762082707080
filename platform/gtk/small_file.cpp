/*
 * Reads a whole file into memory under a size limit, checking type and size on the open
 * descriptor, so the file examined is the file read.
 */
#include "weft/gtk/small_file.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace weft::gtk {

SmallFile read_small_file(const std::string& path, std::size_t max_bytes) {
  SmallFile file;
  // The problem is worded to follow "it", as in the settings warning.
  auto refuse = [&](std::string problem) {
    file.state = SmallFile::State::refused;
    file.problem = std::move(problem);
    file.text.clear();
    return file;
  };
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the regular-file
  // check could refuse it.
  int fd = g_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) {
    // A missing file is not a refusal, so callers log nothing for it.
    if (errno == ENOENT) return file;
    return refuse(std::string("cannot be opened: ") + g_strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) return refuse(std::string("cannot be examined: ") + g_strerror(errno));
  if (!S_ISREG(info.st_mode)) return refuse("is not a regular file");
  if (std::size_t(info.st_size) > max_bytes)
    return refuse("is " + std::to_string(info.st_size) + " bytes long; a configuration file has at most " +
                  std::to_string(max_bytes));
  // The file may grow while it is read: no more than the limit and one byte is taken.
  std::string text(max_bytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(std::string("cannot be read: ") + g_strerror(errno));
    if (n == 0) break;
    got += std::size_t(n);
  }
  // With a limit of 65536 the buffer has 65537 bytes: exactly 65536 read passes, and filling the
  // extra byte refuses.
  if (got > max_bytes) return refuse("grew past " + std::to_string(max_bytes) + " bytes while it was read");
  text.resize(got);
  file.state = SmallFile::State::read;
  file.text = std::move(text);
  return file;
}

}  // namespace weft::gtk
