#include "weft/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "weft/json.h"
#include "weft/url.h"

namespace weft {
namespace {

constexpr std::size_t max_name_bytes = 255;


}  // namespace

bool may_download(std::string_view request_url, std::string_view home_url, bool user_gesture) {
  std::optional<Url> request = parse_url(request_url);
  std::optional<Url> home = parse_url(home_url);
  if (!request || !home || home->scheme != "https") return false;
  if (request->scheme == "data") return user_gesture;
  // A blob: address carries the origin of the page that made it; another origin's is
  // another site's data, whoever started the download.
  return same_https_origin(request_url, home_url);
}

std::string download_file_name(std::string_view suggested) {
  // The engine's suggestion comes from the page (a download attribute, a header): it may
  // name a folder, climb out of one, or hide the file.
  std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name.push_back(c);
  // Bytes that are not UTF-8 become U+FFFD, so that the name is text in every file manager.
  name = Json::parse(json_literal(name)).get<std::string>();
  std::size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.size() > max_name_bytes) {
    // The cut comes out of the stem: the extension says what the file is.
    std::size_t dot = name.rfind('.');
    std::string_view ext = dot != std::string::npos && dot > 0 && name.size() - dot <= max_kept_extension_bytes
                               ? std::string_view(name).substr(dot)
                               : std::string_view();
    std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
    name = std::string(utf8_prefix(stem, max_name_bytes - ext.size())) + std::string(ext);
  }
  return name.empty() ? "download" : name;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string number = " (" + std::to_string(n) + ")";
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  // The number goes before the extension, so that the kind stays the same, and the stem is
  // cut to make room. Where that gives back the name itself (a name of the longest length
  // that already ends in this number loses just that number to the cut), the stem loses one
  // character more; where no character of the stem is left, the extension goes with the
  // cut, so that the name never starts with the number's blank.
  for (std::size_t ext_start : {dot, name.size()}) {
    std::string_view ext = name.substr(ext_start);
    if (ext.size() + number.size() >= max_name_bytes) continue;
    std::string_view stem = utf8_prefix(name.substr(0, ext_start), max_name_bytes - number.size() - ext.size());
    for (int shorter = 0; shorter < 2 && !stem.empty(); ++shorter, stem = utf8_prefix(stem, stem.size() - 1)) {
      std::string numbered = std::string(stem) + number + std::string(ext);
      if (numbered != name) return numbered;
    }
  }
  return std::string(name) + number;  // only for an empty name
}

namespace {

struct Descriptor {
  int fd = -1;
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

Error system_error(const std::string& what) {
  return make_error(ErrorKind::failed, what + ": " + std::strerror(errno));
}

// Copies all of `from` into `to`; false on a failed read or write.
bool copy_all(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, std::size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// A folder with this many files of one name is not worth looking further into.
constexpr unsigned max_tries = 1000;

}  // namespace

Result<std::string> place_file(int from_dir, const std::string& from_name, int to_dir, std::string_view name,
                               Placement first) {
  // The file itself, never what a link under its name points to.
  Descriptor source(::openat(from_dir, from_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (source.fd < 0) return system_error("the downloaded file cannot be opened");
  struct stat info {};
  if (::fstat(source.fd, &info) != 0) return system_error("the downloaded file cannot be read");
  if (!S_ISREG(info.st_mode)) return make_error(ErrorKind::failed, "the downloaded file is not a plain file");
  // A downloaded file never runs, whatever mode it was made with.
  const mode_t mode = info.st_mode & 0666;
  if (::fchmod(source.fd, mode) != 0) return system_error("the downloaded file's mode cannot be set");

  bool rename = first == Placement::rename;
  for (unsigned n = 0; n < max_tries; ++n) {
    const std::string candidate = numbered_file_name(name, n);
    if (rename) {
      if (::renameat2(from_dir, from_name.c_str(), to_dir, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
      if (errno == EEXIST) continue;
      // Another file system, or one that cannot rename without replacing: copy instead.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EPERM)
        return system_error("the downloaded file cannot be moved");
      rename = false;
    }
    Descriptor target(::openat(to_dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (target.fd < 0) {
      if (errno == EEXIST) continue;
      return system_error("the downloaded file cannot be saved");
    }
    if (::fchmod(target.fd, mode) != 0 || ::lseek(source.fd, 0, SEEK_SET) != 0 || !copy_all(source.fd, target.fd) ||
        ::fsync(target.fd) != 0) {
      Error error = system_error("the downloaded file cannot be written");
      ::unlinkat(to_dir, candidate.c_str(), 0);
      return error;
    }
    ::unlinkat(from_dir, from_name.c_str(), 0);
    return candidate;
  }
  return make_error(ErrorKind::failed, "no free name for the downloaded file");
}

}  // namespace weft
