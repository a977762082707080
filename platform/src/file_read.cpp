#include "weft/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace weft {
namespace {

// Closes a descriptor when it goes.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
  // A first look by name keeps devices unopened: opening some has effects of its own.
  struct stat named;
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
  // Without blocking: should a FIFO have taken the name since, opening it returns at once
  // instead of waiting for a writer, and the check below turns it away.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  // What counts is what was opened, not what the name was a moment ago.
  struct stat opened;
  if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || std::size_t(opened.st_size) > max_bytes)
    return std::nullopt;
  std::string text(std::size_t(opened.st_size), '\0');
  std::size_t filled = 0;
  // One byte more than allowed tells a file that grew past the limit since fstat.
  char extra = 0;
  for (;;) {
    char* into = filled < text.size() ? text.data() + filled : &extra;
    std::size_t room = filled < text.size() ? text.size() - filled : 1;
    ssize_t got = ::read(file.fd, into, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (filled >= text.size()) return std::nullopt;
    filled += std::size_t(got);
  }
  text.resize(filled);
  return text;
}

}  // namespace weft
