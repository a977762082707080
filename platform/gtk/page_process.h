// Which process serves a web view's page, and what it holds. The engine says neither. It
// mostly starts a view's page process within the very call that needs one (the first load,
// a reload after the process ended), so a view learns its process by watching the children
// that call adds; one the engine starts at another moment (later in the load, or from a
// call that is not the view's) the view takes once its page runs, when no other view holds
// it and nothing else could be it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>

namespace weft::gtk {

// The engine's page processes started by this process so far and still running: the
// process itself, or the sandbox's launcher above it.
std::set<pid_t> page_process_children();

// Of `running`, page processes of ours, the one a view that has lost sight of its own may
// take as its own: the only one that no other view holds (`held`). None when none is left,
// and none when more than one is: a process the engine keeps aside (a page left for its
// history, one made ready for a view to come) cannot be told from a view's own, and a view
// had better not know its process than read another's.
inline pid_t unclaimed_page_process(const std::set<pid_t>& running, const std::set<pid_t>& held) {
  pid_t found = 0;
  for (pid_t pid : running) {
    if (held.count(pid)) continue;
    if (found) return 0;
    found = pid;
  }
  return found;
}

// The page process a view holds as its own (0: none known). Every record alive is known to
// the others, so that a view that has lost sight of its process never takes one another
// view holds.
class PageProcessRecord {
 public:
  PageProcessRecord();
  ~PageProcessRecord();
  PageProcessRecord(const PageProcessRecord&) = delete;
  PageProcessRecord& operator=(const PageProcessRecord&) = delete;

  pid_t pid() const { return pid_; }
  void set(pid_t pid) { pid_ = pid; }
  // The page processes the other views hold.
  std::set<pid_t> held_by_others() const;
  // For a view whose page process runs now: when the one recorded has ended or was never
  // known, takes the only page process of ours no other view holds, if there is one.
  void claim_if_lost();

 private:
  pid_t pid_ = 0;
};

// Around a call that may start a page process: afterwards `record` names the one it
// started, and keeps its old value when it started none, or more than one.
class PageProcessWatch {
 public:
  explicit PageProcessWatch(PageProcessRecord& record) : record_(record), before_(page_process_children()) {}
  ~PageProcessWatch();
  PageProcessWatch(const PageProcessWatch&) = delete;
  PageProcessWatch& operator=(const PageProcessWatch&) = delete;

 private:
  PageProcessRecord& record_;
  std::set<pid_t> before_;
};

// The memory the page process started as `root` (or below it, in the sandbox) holds for
// itself: the resident pages no other process shares, in bytes. Nothing once it has ended.
std::optional<std::uint64_t> page_process_private_bytes(pid_t root);

}  // namespace weft::gtk
