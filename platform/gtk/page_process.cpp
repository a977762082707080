// A web view's page process: which one it is, what it holds, and a reload in a new one.
#include "page_process.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gtk_internal.h"

namespace weft::gtk {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The children of `pid`, whichever of its threads started them.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream list(read_text(tasks + "/" + e->d_name + "/children"));
    for (pid_t child; list >> child;) out.push_back(child);
  }
  closedir(dir);
  return out;
}

bool runs_page_process(pid_t pid) {
  // The command line, its arguments apart by NULs: the engine's page process, or the
  // sandbox's launcher of it (whose arguments name it).
  return read_text("/proc/" + std::to_string(pid) + "/cmdline").find("WebKitWebProcess") != std::string::npos;
}

// The engine's page process at or below `root`: in the sandbox, the launcher runs it two
// levels down.
pid_t page_process_below(pid_t root) {
  std::vector<pid_t> level{root};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<pid_t> next;
    for (pid_t pid : level) {
      std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
      std::size_t open = stat.find('('), close = stat.rfind(')');
      if (open != std::string::npos && close != std::string::npos &&
          stat.compare(open + 1, close - open - 1, "WebKitWebProces") == 0)
        return pid;
      for (pid_t child : children_of(pid)) next.push_back(child);
    }
    level.swap(next);
  }
  return 0;
}

}  // namespace

std::set<pid_t> page_process_children() {
  std::set<pid_t> out;
  for (pid_t child : children_of(getpid()))
    if (runs_page_process(child)) out.insert(child);
  return out;
}

namespace {
// The records of the views alive in this process; views live and die on the main thread.
std::vector<const PageProcessRecord*>& page_process_records() {
  static std::vector<const PageProcessRecord*> records;
  return records;
}
}  // namespace

PageProcessRecord::PageProcessRecord() { page_process_records().push_back(this); }

PageProcessRecord::~PageProcessRecord() { std::erase(page_process_records(), this); }

std::set<pid_t> PageProcessRecord::held_by_others() const {
  std::set<pid_t> held;
  for (const PageProcessRecord* other : page_process_records())
    if (other != this && other->pid_) held.insert(other->pid_);
  return held;
}

void PageProcessRecord::claim_if_lost() {
  if (pid_ && runs_page_process(pid_)) return;
  pid_ = unclaimed_page_process(page_process_children(), held_by_others());
}

PageProcessWatch::~PageProcessWatch() {
  std::set<pid_t> started;
  for (pid_t child : page_process_children())
    if (!before_.count(child)) started.insert(child);
  if (pid_t pid = unclaimed_page_process(started, record_.held_by_others())) record_.set(pid);
}

std::optional<std::uint64_t> page_process_private_bytes(pid_t root) {
  pid_t pid = page_process_below(root);
  if (!pid) return std::nullopt;
  std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::uint64_t kib = 0;
  bool read = false;
  for (std::string line; std::getline(rollup, line);) {
    for (const char* key : {"Private_Clean:", "Private_Dirty:"}) {
      if (line.rfind(key, 0) == 0) {
        kib += std::stoull(line.substr(std::string(key).size()));
        read = true;
      }
    }
  }
  if (!read) return std::nullopt;
  return kib * 1024;
}

// ---- the view's side

Result<std::uint64_t> GtkWebViewImpl::page_process_memory() const {
  auto bytes = page_process_.pid() ? page_process_private_bytes(page_process_.pid()) : std::nullopt;
  // The process may have been started by the engine out of our sight, or the one recorded
  // may have ended: while the view's page runs, it is looked for again.
  if (!bytes && page_running_) {
    page_process_.claim_if_lost();
    if (page_process_.pid()) bytes = page_process_private_bytes(page_process_.pid());
  }
  if (!bytes)
    return make_error(ErrorKind::failed, page_process_.pid() ? "the view's page process has ended"
                                                             : "no page process of this view is known");
  return *bytes;
}

void GtkWebViewImpl::note_page_process_ended() {
  page_running_ = false;
  page_process_.set(0);
}

void GtkWebViewImpl::note_page_committed() {
  page_running_ = true;
  page_process_.claim_if_lost();
}

// The engine has no reload in a new process. So this is an ordinary reload, which asks the
// page whether it may be left (its beforeunload) before its load starts, and never sends a
// form again; the load that starts with the reload's address has passed that question, and
// is replaced, before the page is left, by the same address loaded in a new process. The
// old process ends without running the page's unload handlers.
Status GtkWebViewImpl::reload_in_new_process() {
  // A page that does not answer, or whose process has ended, gets a new one anyway.
  fresh_process_asked_ = webkit_web_view_get_is_web_process_responsive(view_);
  fresh_process_uri_.clear();
  return reload();
}

void GtkWebViewImpl::note_navigation_for_fresh_process(const char* uri, bool by_reload) {
  if (by_reload) {
    if (std::exchange(fresh_process_asked_, false) && uri) fresh_process_uri_ = uri;
    return;
  }
  // The page that asked was left there (the user stayed on it) or another navigation took
  // over: the new process waits for the next reload that asks for one. A load of the same
  // address is the reload's own when it would have sent a form (it is loaded afresh).
  if (!uri || fresh_process_uri_ != uri) fresh_process_uri_.clear();
}

void GtkWebViewImpl::start_fresh_process_if_asked() {
  if (fresh_process_uri_.empty()) return;
  std::string uri = std::exchange(fresh_process_uri_, {});
  const char* starting = webkit_web_view_get_uri(view_);
  if (!starting || uri != starting) return;
  // Not from within the engine's own report of the load; the task goes with the view.
  fresh_load_ = after(
      0,
      [this, uri] {
        if (!view_) return;
        end_for_reload();
        PageProcessWatch watch(page_process_);
        webkit_web_view_load_uri(view_, uri.c_str());
      },
      G_PRIORITY_HIGH);
}

void GtkWebViewImpl::forget_fresh_process_request() {
  fresh_process_asked_ = false;
  fresh_process_uri_.clear();
}

}  // namespace weft::gtk
