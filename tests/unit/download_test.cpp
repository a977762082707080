// Downloads: which page may start one, and the name its file gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "weft/download.h"

namespace {

// The request is judged, not the page around it: a frame of another site saves nothing,
// whatever page it sits in, and a portal's own export saves, shown or hidden.
TEST(Download, OnlyARequestOnTheViewsOwnHttpsOriginMaySaveAFile) {
  const std::string home = "https://delivery.velmora.test/";
  struct Case {
    const char* request;
    bool gesture;
    bool allowed;
  };
  const Case cases[] = {
      {"https://delivery.velmora.test/export.csv", false, true},
      {"https://delivery.velmora.test/orders/7?x=1#y", false, true},
      {"https://DELIVERY.velmora.test:443/", false, true},
      {"blob:https://delivery.velmora.test/0b3c-77", false, true},  // made by a page of the portal
      {"blob:https://courier.example/0b3c-77", true, false},        // made by a frame of another site
      {"blob:https://frame.velmora.test/0b3c-77", false, false},
      {"blob:null/0b3c-77", true, false},
      {"data:text/csv,a,b", false, false},  // a data: address names no maker...
      {"data:text/csv,a,b", true, true},    // ...the user's click does
      {"https://admin.velmora.test/export.csv", true, false},  // another portal
      {"https://frame.velmora.test/", false, false},           // same site, another origin
      {"https://courier.example/label.pdf", true, false},
      {"https://velmora.test/", false, false},
      {"https://delivery.velmora.test:8443/", false, false},
      {"http://delivery.velmora.test/export.csv", true, false},
      {"https://delivery.velmora.test.evil.com/", false, false},
      {"about:blank", true, false},
      {"velmora://app/index.html", false, false},
      {"", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(weft::may_download(c.request, home, c.gesture), c.allowed) << c.request << " gesture " << c.gesture;
  EXPECT_FALSE(weft::may_download("velmora://app/index.html", "velmora://app/index.html", true));
  EXPECT_FALSE(weft::may_download("data:text/csv,a", "velmora://app/index.html", true));
}

TEST(Download, FileNamesAreSafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.config/autostart/evil.desktop", "evil.desktop"},
      {"..\\..\\win.ini", "win.ini"},
      {".bashrc", "bashrc"},
      {" . .hidden", "hidden"},
      {"trailing. . ", "trailing"},
      {"tab\there\nnew\x7fline", "tabherenewline"},
      {"naïve café.txt", "naïve café.txt"},
      {"bad\xff\xfe.txt", "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
      {"", "download"},
      {"...", "download"},
      {"/", "download"},
      {"dir/", "download"},
      // The cut comes out of the stem: the extension stays, as long as it is one.
      {std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"},
      {std::string(251, 'a') + ".txt", std::string(251, 'a') + ".txt"},
      {std::string(250, 'a') + ".xlsx", std::string(250, 'a') + ".xlsx"},
      {std::string(300, 'a') + "." + std::string(40, 'x'), std::string(300, 'a').substr(0, 255)},
      {std::string(254, 'a') + "\xc3\xa9.pdf", std::string(251, 'a') + ".pdf"},
      {std::string(249, 'a') + "\xe0\xa6\x85\xe0\xa6\x85.pdf", std::string(249, 'a') + ".pdf"},  // never half a character
      {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(weft::download_file_name(suggested), expected) << suggested;
}

TEST(Download, NumberedNamesKeepTheKindAndTheLength) {
  EXPECT_EQ(weft::numbered_file_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(weft::numbered_file_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(weft::numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(weft::numbered_file_name("README", 3), "README (3)");
  std::string longest = weft::numbered_file_name(std::string(251, 'a') + ".pdf", 12);
  EXPECT_EQ(longest, std::string(246, 'a') + " (12).pdf");
  EXPECT_EQ(longest.size(), 255u);
  // An extension so long that no character of the stem would be left is cut with the rest:
  // the name never starts with the number's blank.
  std::string long_kind = weft::numbered_file_name("a." + std::string(250, 'x'), 1);
  EXPECT_EQ(long_kind, "a." + std::string(249, 'x') + " (1)");
  EXPECT_EQ(long_kind.size(), 255u);
  // The longest name that already carries the number still becomes another name.
  const std::string numbered = std::string(247, 'a') + " (7).pdf";
  EXPECT_EQ(weft::numbered_file_name(numbered, 7), std::string(246, 'a') + " (7).pdf");
  // ...and when that leaves no stem before the extension, the extension goes with the cut.
  const std::string short_stem = "3 (7)." + std::string(249, 'x');
  EXPECT_EQ(weft::numbered_file_name(short_stem, 7), "3 (7)." + std::string(245, 'x') + " (7)");
}

// ---- placing a finished file

class Placing : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("weft-place-" + std::to_string(::getpid()) + "-" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "private");
    std::filesystem::create_directories(root_ / "Downloads");
    from_ = ::open((root_ / "private").c_str(), O_RDONLY | O_DIRECTORY);
    to_ = ::open((root_ / "Downloads").c_str(), O_RDONLY | O_DIRECTORY);
  }
  void TearDown() override {
    ::close(from_);
    ::close(to_);
    std::filesystem::remove_all(root_);
  }
  void write(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms(mode));
  }
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path root_;
  int from_ = -1, to_ = -1;
};

TEST_F(Placing, AFileGoesUnderAFreeNameNeverOverAnotherAndNeverThroughALink) {
  for (weft::Placement way : {weft::Placement::rename, weft::Placement::copy}) {
    SCOPED_TRACE(way == weft::Placement::rename ? "rename" : "copy");
    std::filesystem::remove_all(root_ / "Downloads");
    std::filesystem::create_directories(root_ / "Downloads");
    ::close(to_);
    to_ = ::open((root_ / "Downloads").c_str(), O_RDONLY | O_DIRECTORY);
    // The user's own file under the name, and a link planted under its first numbered form.
    write(root_ / "Downloads" / "report.csv", "mine");
    write(root_ / "target", "untouched");
    std::filesystem::create_symlink(root_ / "target", root_ / "Downloads" / "report (1).csv");
    write(root_ / "private" / "download", "a,b\n", 0755);
    auto placed = weft::place_file(from_, "download", to_, "report.csv", way);
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ(*placed, "report (2).csv");
    EXPECT_EQ(read(root_ / "Downloads" / "report (2).csv"), "a,b\n");
    EXPECT_EQ(read(root_ / "Downloads" / "report.csv"), "mine");
    EXPECT_EQ(read(root_ / "target"), "untouched");
    EXPECT_TRUE(std::filesystem::is_symlink(root_ / "Downloads" / "report (1).csv"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "private" / "download"));
    struct stat info {};
    ASSERT_EQ(::lstat((root_ / "Downloads" / "report (2).csv").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0111, 0u) << std::oct << info.st_mode;
  }
}

TEST_F(Placing, TwoFilesOfOneNameBothLandAndALinkIsNotTaken) {
  write(root_ / "private" / "first", "1");
  write(root_ / "private" / "second", "2");
  auto a = weft::place_file(from_, "first", to_, "orders.csv");
  auto b = weft::place_file(from_, "second", to_, "orders.csv");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, "orders.csv");
  EXPECT_EQ(*b, "orders (1).csv");
  EXPECT_EQ(read(root_ / "Downloads" / "orders.csv"), "1");
  EXPECT_EQ(read(root_ / "Downloads" / "orders (1).csv"), "2");
  // A link where the downloaded file should be is not followed: it is not a file of ours.
  write(root_ / "target", "untouched");
  std::filesystem::create_symlink(root_ / "target", root_ / "private" / "download");
  auto linked = weft::place_file(from_, "download", to_, "x.csv");
  EXPECT_FALSE(linked);
  EXPECT_EQ(read(root_ / "target"), "untouched");
  EXPECT_FALSE(std::filesystem::exists(root_ / "Downloads" / "x.csv"));
}

TEST_F(Placing, TheLongestNamesLandWithTheirKind) {
  const std::string name = weft::download_file_name(std::string(260, 'r') + ".pdf");
  ASSERT_EQ(name.size(), 255u);
  write(root_ / "private" / "download", "%PDF");
  write(root_ / "private" / "again", "%PDF");
  auto first = weft::place_file(from_, "download", to_, name);
  auto second = weft::place_file(from_, "again", to_, name);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*first, name);
  EXPECT_EQ(second->size(), 255u);
  EXPECT_TRUE(second->ends_with(" (1).pdf")) << *second;
}

}  // namespace
