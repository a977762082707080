// Reading the application's own small files: only a regular file of a sane size is read,
// and nothing in a file's place can make the reader wait.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "weft/file_read.h"

namespace {

std::string temp_folder() {
  std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/velmora-read-XXXXXX");
  char* made = mkdtemp(pattern.data());
  return made ? made : "/tmp";
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(FileRead, OnlyARegularFileOfASaneSizeIsRead) {
  const std::string dir = temp_folder();
  write(dir + "/setup.ini", "[Print Settings]\nprinter=Print to File\n");
  write(dir + "/empty", "");
  write(dir + "/big", std::string(4097, 'x'));
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir + "/setup.ini").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/fifo").c_str(), (dir + "/link-to-fifo").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = dir + "/socket";
  socket_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  struct Case {
    std::string path;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {dir + "/setup.ini", "[Print Settings]\nprinter=Print to File\n"},
      {dir + "/empty", ""},
      {dir + "/link", "[Print Settings]\nprinter=Print to File\n"},
      {dir + "/big", std::nullopt},  // larger than asked for
      // Nothing of these is read, and none makes the reader wait: a FIFO with no writer
      // would hold a plain open() until one comes.
      {dir + "/fifo", std::nullopt},
      {dir + "/link-to-fifo", std::nullopt},
      {dir + "/folder", std::nullopt},
      {dir + "/socket", std::nullopt},
      {"/dev/zero", std::nullopt},
      {"/dev/null", std::nullopt},
      {dir + "/missing", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(weft::read_regular_file(c.path, 4096), c.read) << c.path;
  close(listening);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
