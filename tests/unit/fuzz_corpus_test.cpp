// The fuzzers' kept corpora, replayed through the properties the fuzzers check: every
// input that once found a fault, and the seeds, stay checked on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "checks.h"
#include "test_app.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs every file of one corpus through `check`; a failed property stops the process
// with the property's name on standard error.
void replay(const std::string& corpus, const std::function<void(std::string_view)>& check) {
  fs::path folder = fs::path(FUZZ_CORPUS) / corpus;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  for (const auto& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    check(read_file(entry.path()));
  }
}

TEST(FuzzCorpus, UrlParser) { replay("url", fuzz::check_url); }
TEST(FuzzCorpus, UrlPattern) { replay("url_pattern", fuzz::check_url_pattern); }
TEST(FuzzCorpus, FormDecoding) { replay("form", fuzz::check_form); }
TEST(FuzzCorpus, JsonWriter) { replay("json", fuzz::check_json); }
TEST(FuzzCorpus, CookieFile) { replay("cookie_file", fuzz::check_cookie_file); }
TEST(FuzzCorpus, DownloadName) { replay("download_name", fuzz::check_download_name); }
TEST(FuzzCorpus, PortalFile) { replay("portal_file", fuzz::check_portal_file); }

// The two that need the running application share one run each.
TEST(FuzzCorpus, BridgeAndNavigation) {
  weft::testing::TestBackend backend;
  unit::with_app(backend, [](weft::App& app, weft::testing::TestBackend& b) {
    replay("bridge", [&](std::string_view input) { fuzz::check_bridge(app, b, input); });
    replay("navigation", [&](std::string_view input) { fuzz::check_navigation(app, b, input); });
  });
}

}  // namespace
