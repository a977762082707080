// Downloads in the real engine: a portal page's file lands in the Downloads folder under a
// safe name of its own; a download from any other page writes nothing anywhere.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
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

// The engine writes a download next to its destination under "<name>.wkdownload" first: a
// link planted there, or under the name itself, must not send the write anywhere. The file
// is written in a private folder and moved in under a name nothing has.
TEST(Downloads, PlantedLinksLeaveTheirTargetsUntouched) {
  std::string downloads = private_downloads();
  std::string outside = engine::temp_dir("downloads-outside");
  for (const char* name : {"bashrc", "profile"})
    ASSERT_TRUE(g_file_set_contents((outside + "/" + name).c_str(), "untouched", -1, nullptr));
  ASSERT_EQ(symlink((outside + "/bashrc").c_str(), (downloads + "/report.csv.wkdownload").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/profile").c_str(), (downloads + "/report.csv").c_str()), 0);
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    h.eval("delivery_view", save_script("report.csv", "a,b\n1,2\n"));
    ASSERT_TRUE(h.wait([&] { return contents(downloads + "/report (1).csv") == "a,b\n1,2\n"; }));
  });
  for (const char* name : {"bashrc", "profile"}) EXPECT_EQ(contents(outside + "/" + name), "untouched") << name;
  GStatBuf info;
  ASSERT_EQ(g_lstat((downloads + "/report (1).csv").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0111, 0u);
  // The links are where they were, and no partial file is left in the folder.
  EXPECT_TRUE(fs::is_symlink(downloads + "/report.csv.wkdownload"));
  EXPECT_TRUE(fs::is_symlink(downloads + "/report.csv"));
  EXPECT_EQ(names_in(downloads), (std::set<std::string>{"report.csv", "report.csv.wkdownload", "report (1).csv"}));
}

// Two downloads of one name at once both land; names of 245 to 255 bytes land as they are,
// and a longer one is cut in its stem, keeping what kind of file it is.
TEST(Downloads, SameNamesAtOnceAndTheLongestNamesAllLand) {
  std::string downloads = private_downloads();
  const std::string n245 = std::string(241, 'a') + ".pdf", n250 = std::string(246, 'b') + ".pdf",
                    n255 = std::string(251, 'c') + ".pdf", n300 = std::string(296, 'd') + ".pdf";
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    // Two files named "orders.csv" whose bodies the server holds back for a second: both
    // downloads have their destination before either has its content.
    engine::NotificationService::get().shown.clear();
    for (const char* label : {"admin_view", "pay_view"})
      h.eval(label, "const a = document.createElement('a'); a.href = '/slow-download'; document.body.appendChild(a);"
                    "a.click(); a.remove(); return 0;");
    for (const std::string& name : {n245, n250, n255, n300}) h.eval("delivery_view", save_script(name, name.substr(0, 1)));
    ASSERT_TRUE(h.wait([&] { return names_in(downloads).size() == 6; })) << testing::PrintToString(names_in(downloads));
    EXPECT_TRUE(h.wait([&] { return download_notices().size() == 6; }));
  });
  for (const char* name : {"orders.csv", "orders (1).csv"})
    EXPECT_EQ(contents(downloads + "/" + name), "order,total\nDH-2291,1250\n") << name;
  EXPECT_EQ(contents(downloads + "/" + n245), "a");
  EXPECT_EQ(contents(downloads + "/" + n250), "b");
  EXPECT_EQ(contents(downloads + "/" + n255), "c");
  EXPECT_EQ(contents(downloads + "/" + std::string(251, 'd') + ".pdf"), "d");
  for (const std::string& line : download_notices()) EXPECT_EQ(line.rfind("Download complete: ", 0), 0u) << line;
}

// A portal's export may finish while the user works in another portal: a hidden portal's own
// file lands; another site's file, and a data: address no click asked for, do not.
TEST(Downloads, AHiddenPortalsExportLandsAndNothingElseOfItsDoes) {
  std::string downloads = private_downloads();
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("admin_view"))));
    h.eval("admin_view", R"(
      const save = (name, href) => { const a = document.createElement('a'); a.href = href; a.download = name;
                                     document.body.appendChild(a); a.click(); a.remove(); };
      save('unasked.csv', 'data:application/octet-stream,a%2Cb');
      save('courier.pdf', 'https://courier.example/label.pdf');
      return 0;)");
    h.eval("admin_view", save_script("stock.csv", "sku,count\n"));
    ASSERT_TRUE(h.wait([&] { return contents(downloads + "/stock.csv") == "sku,count\n"; }));
  });
  EXPECT_EQ(names_in(downloads), std::set<std::string>{"stock.csv"});
}

}  // namespace
