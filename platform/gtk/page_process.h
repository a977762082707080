// Which process serves a web view's page, and what it holds. The engine says neither; it
// starts a view's page process within the very call that needs one (the first load, a
// reload after the process ended), so a view learns its process by watching the children
// that call adds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>

namespace weft::gtk {

// The engine's page processes started by this process so far and still running: the
// process itself, or the sandbox's launcher above it.
std::set<pid_t> page_process_children();

// Around a call that may start a page process: afterwards `record` names the one it
// started, if any, and keeps its old value otherwise.
class PageProcessWatch {
 public:
  explicit PageProcessWatch(pid_t& record) : record_(record), before_(page_process_children()) {}
  ~PageProcessWatch();
  PageProcessWatch(const PageProcessWatch&) = delete;
  PageProcessWatch& operator=(const PageProcessWatch&) = delete;

 private:
  pid_t& record_;
  std::set<pid_t> before_;
};

// The memory the page process started as `root` (or below it, in the sandbox) holds for
// itself: the resident pages no other process shares, in bytes. Nothing once it has ended.
std::optional<std::uint64_t> page_process_private_bytes(pid_t root);

}  // namespace weft::gtk
