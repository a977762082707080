// Downloads: which page may start one, and the name its file gets.
#include <gtest/gtest.h>

#include "weft/download.h"

namespace {

TEST(Download, OnlyAPageOnItsViewsOwnHttpsOriginMaySaveAFile) {
  const std::string home = "https://delivery.velmora.test/";
  struct Case {
    const char* page;
    bool allowed;
  };
  const Case cases[] = {
      {"https://delivery.velmora.test/", true},
      {"https://delivery.velmora.test/orders/7?x=1#y", true},
      {"https://DELIVERY.velmora.test:443/", true},
      {"https://admin.velmora.test/", false},          // another portal
      {"https://frame.velmora.test/", false},          // same site, another origin
      {"https://velmora.test/", false},
      {"https://delivery.velmora.test:8443/", false},
      {"http://delivery.velmora.test/", false},
      {"https://delivery.velmora.test.evil.com/", false},
      {"blob:https://delivery.velmora.test/1234", false},
      {"about:blank", false},
      {"velmora://app/index.html", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(weft::may_download(c.page, home), c.allowed) << c.page;
  EXPECT_FALSE(weft::may_download("velmora://app/index.html", "velmora://app/index.html"));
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
      {std::string(300, 'a') + ".txt", std::string(255, 'a')},
      {std::string(254, 'a') + "é", std::string(254, 'a')},  // never half a character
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

}  // namespace
