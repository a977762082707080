/*
 * Reads a whole regular file into memory, up to a limit in bytes. A file that does not exist comes
 * back as an untouched SmallFile; other obstacles give the refused state with a reason and no
 * text. The path is examined before the open and the descriptor again after it, since the name may
 * lead elsewhere by then.
 */
#include "weft/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace weft {

SmallFile read_small_file(const std::string& path, std::size_t max_bytes) {
  SmallFile file;
  auto refuse = [&](std::string problem) {
    file.state = SmallFile::State::refused;
    file.problem = std::move(problem);
    file.text.clear();
    return file;
  };
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return file;
    return refuse(std::string("cannot be examined: ") + std::strerror(errno));
  }
  if (!S_ISREG(named.st_mode)) return refuse("is not a regular file");
  // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
  // the check.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return file;
    return refuse(std::string("cannot be opened: ") + std::strerror(errno));
  }
  // Closes the descriptor on each return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refuse(std::string("cannot be examined: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refuse("is not a regular file");
  if (std::size_t(info.st_size) > max_bytes)
    return refuse("is " + std::to_string(info.st_size) + " bytes long; a file of this kind has at most " +
                  std::to_string(max_bytes));
  // The buffer fits the size the file had when opened; a file that grows while it is read
  // is taken up to the limit and one byte more, which tells it went past.
  std::string text(std::size_t(info.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got > max_bytes) break;
      // With a limit of 10 and a file of 4 bytes the buffer goes 5, 10, 11; an eleventh byte read
      // means refusal.
      text.resize(std::min(max_bytes + 1, text.size() * 2));
    }
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got > max_bytes) return refuse("grew past " + std::to_string(max_bytes) + " bytes while it was read");
  text.resize(got);
  file.state = SmallFile::State::read;
  file.text = std::move(text);
  return file;
}

}  // namespace weft
