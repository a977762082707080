// Downloads in the real engine: a portal page's file lands in the Downloads folder under a
// safe name of its own; a download from any other page writes nothing anywhere.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using engine::Harness;

// Points the user's Downloads folder at `folder` (a fresh folder by default), the way the
// desktop configures it.
// Also starts the stand-in notification service with nothing shown yet.
std::string private_downloads(std::string folder = engine::temp_dir("downloads")) {
  engine::NotificationService::get().shown.clear();
  std::string config = g_get_user_config_dir();
  g_mkdir_with_parents(config.c_str(), 0700);
  std::string dirs = "XDG_DOWNLOAD_DIR=\"" + folder + "\"\n";
  EXPECT_TRUE(g_file_set_contents((config + "/user-dirs.dirs").c_str(), dirs.c_str(), -1, nullptr));
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(std::string(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)), folder);
  return folder;
}

// Saves a file from script, with a download link the page clicks itself.
std::string save_script(const std::string& name, const std::string& text) {
  return "const a = document.createElement('a');"
         "a.href = URL.createObjectURL(new Blob([" + weft::Json(text).dump() + "], {type: 'application/octet-stream'}));"
         "a.download = " + weft::Json(name).dump() + ";"
         "document.body.appendChild(a); a.click(); a.remove(); return 0;";
}

std::string contents(const std::string& path) {
  g_autofree char* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return {};
  return std::string(text, length);
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The notifications about downloads that reached the desktop, as "title: body".
std::vector<std::string> download_notices() {
  std::vector<std::string> notices;
  for (const auto& shown : engine::NotificationService::get().shown)
    if (shown.title.rfind("Download", 0) == 0) notices.push_back(shown.title + ": " + shown.body);
  return notices;
}

const std::string launcher = "[Desktop Entry]\nType=Application\nExec=sh -c 'echo pwned'\n";

TEST(Downloads, AScriptStartedDownloadFromAPortalLandsUnderASafeName) {
  std::string downloads = private_downloads();
  // A file of the user's own under the name the page asks for: it must stay as it is.
  ASSERT_TRUE(g_file_set_contents((downloads + "/evil.desktop").c_str(), "mine", -1, nullptr));
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    h.eval("delivery_view", save_script("../../.config/autostart/.evil.desktop", launcher));
    std::string saved = downloads + "/evil (1).desktop";
    ASSERT_TRUE(h.wait([&] { return contents(saved) == launcher; })) << "nothing saved as " << saved;
    // Mode bits are set once the engine reports the download finished.
    GStatBuf info;
    ASSERT_TRUE(h.wait([&] { return g_stat(saved.c_str(), &info) == 0 && (info.st_mode & 0111) == 0; }))
        << std::oct << info.st_mode;

    h.eval("admin_view", save_script("report.csv", "a,b\n1,2\n"));
    ASSERT_TRUE(h.wait([&] { return contents(downloads + "/report.csv") == "a,b\n1,2\n"; }));

    // The desktop says where each file went.
    EXPECT_TRUE(h.wait([&] { return download_notices().size() == 2; }));
    EXPECT_EQ(download_notices(), (std::vector<std::string>{
                                      "Download complete: evil (1).desktop was saved in " + downloads,
                                      "Download complete: report.csv was saved in " + downloads}));
  });
  EXPECT_EQ(contents(downloads + "/evil.desktop"), "mine");
  EXPECT_EQ(names_in(downloads), (std::set<std::string>{"evil.desktop", "evil (1).desktop", "report.csv"}));
  EXPECT_FALSE(fs::exists(std::string(g_get_user_config_dir()) + "/autostart"));
}

TEST(Downloads, AScriptStartedDownloadFromAnyOtherPageWritesNothing) {
  std::string downloads = private_downloads();
  std::string home = g_get_home_dir();
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    // A page of another origin in a portal view (past the navigation policy), and the
    // window's own page.
    h.force_load("pay_view", "https://frame.velmora.test/");
    ASSERT_TRUE(h.wait_loaded("pay_view", "https://frame.velmora.test/"));
    ASSERT_TRUE(h.wait_js("pay_view", "document.readyState === 'complete'"));
    h.eval("pay_view", save_script("foreign-dropped.desktop", launcher));
    h.eval("main", save_script("shell-dropped.txt", "x"));

    // A portal's own download afterwards: once it has landed, the engine has dealt with
    // the two before it.
    h.eval("delivery_view", save_script("marker.txt", "m"));
    ASSERT_TRUE(h.wait([&] { return contents(downloads + "/marker.txt") == "m"; }));
  });
  EXPECT_EQ(names_in(downloads), std::set<std::string>{"marker.txt"});
  for (const char* name : {"foreign-dropped.desktop", "shell-dropped.txt"}) {
    EXPECT_FALSE(fs::exists(home + "/" + name)) << name;
    EXPECT_FALSE(fs::exists(home + "/Downloads/" + name)) << name;
  }
  // Only the portal's own download was reported.
  EXPECT_EQ(download_notices(), std::vector<std::string>{"Download complete: marker.txt was saved in " + downloads});
}

TEST(Downloads, ADownloadThatCannotBeSavedSaysSo) {
  // The configured Downloads folder is a file: there is nowhere to save.
  std::string parent = engine::temp_dir("downloads-broken");
  std::string downloads = private_downloads(parent + "/Downloads");
  ASSERT_TRUE(g_file_set_contents(downloads.c_str(), "not a folder", -1, nullptr));
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    h.eval("delivery_view", save_script("orders.csv", "x"));
    ASSERT_TRUE(h.wait([&] { return !download_notices().empty(); }));
    EXPECT_EQ(download_notices(),
              std::vector<std::string>{"Download failed: orders.csv was not saved: there is no Downloads folder"});
  });
  EXPECT_EQ(names_in(parent), std::set<std::string>{"Downloads"});
  EXPECT_EQ(contents(downloads), "not a folder");
}

}  // namespace
