// Hosts that are reached over https only. The engine's network layer keeps the hosts that
// asked for strict transport security (RFC 6797) in a small database in the cache folder,
// and upgrades a plain http request to one of them before it leaves, the way a browser
// does for a host on its built-in list. The engine has no call to add a host to that list,
// so the hosts are written into the database before the network process reads it.
#include <sqlite3.h>

#include <ctime>
#include <memory>

#include "gtk_internal.h"

namespace weft::gtk {
namespace {

// The database's one table, as the engine's network library (libsoup) makes it.
constexpr char create_table[] =
    "CREATE TABLE IF NOT EXISTS soup_hsts_policies (id INTEGER PRIMARY KEY, host TEXT UNIQUE, max_age INTEGER, "
    "expiry INTEGER, include_subdomains INTEGER)";
constexpr char insert_policy[] =
    "INSERT OR REPLACE INTO soup_hsts_policies VALUES((SELECT id FROM soup_hsts_policies WHERE host=?1), ?1, ?2, ?3, 0)";
// A year, renewed at every start.
constexpr sqlite3_int64 max_age_seconds = 365 * 24 * 3600;

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinishStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

Status keep_https_only(const std::string& folder, const std::vector<std::string>& hosts) {
  if (hosts.empty() || folder.empty()) return Status::success();
  g_autofree char* path = g_build_filename(folder.c_str(), "hsts-storage.sqlite", nullptr);
  sqlite3* opened = nullptr;
  int rc = sqlite3_open_v2(path, &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  std::unique_ptr<sqlite3, CloseDatabase> db(opened);
  auto failure = [&](const char* step) {
    return make_error(ErrorKind::failed,
                      std::string("the https-only hosts cannot be ") + step + " in " + path + ": " +
                          (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
  };
  if (rc != SQLITE_OK) return failure("written");
  // The network process of a run that just ended may still hold the file.
  sqlite3_busy_timeout(db.get(), 2000);
  if (sqlite3_exec(db.get(), create_table, nullptr, nullptr, nullptr) != SQLITE_OK) return failure("kept");
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db.get(), insert_policy, -1, &prepared, nullptr) != SQLITE_OK) return failure("kept");
  std::unique_ptr<sqlite3_stmt, FinishStatement> insert(prepared);
  const sqlite3_int64 expiry = sqlite3_int64(std::time(nullptr)) + max_age_seconds;
  for (const std::string& host : hosts) {
    sqlite3_reset(insert.get());
    sqlite3_bind_text(insert.get(), 1, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 2, max_age_seconds);
    sqlite3_bind_int64(insert.get(), 3, expiry);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return failure("kept");
  }
  return Status::success();
}

}  // namespace weft::gtk
