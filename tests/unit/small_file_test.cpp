// Reading the application's own small files: only a regular file of a sane size is read,
// and nothing in a file's place can make the reader wait.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "weft/small_file.h"

namespace {

std::string temp_folder() {
  std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/velmora-read-XXXXXX");
  char* made = mkdtemp(pattern.data());
  return made ? made : "/tmp";
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SmallFile, OnlyARegularFileOfASaneSizeIsRead) {
  const std::string dir = temp_folder();
  write(dir + "/setup.ini", "[Print Settings]\nprinter=Print to File\n");
  write(dir + "/empty", "");
  write(dir + "/exact", std::string(4096, 'x'));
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

  using State = weft::SmallFile::State;
  struct Case {
    std::string path;
    State state;
    std::string text_or_problem;
  };
  const Case cases[] = {
      {dir + "/setup.ini", State::read, "[Print Settings]\nprinter=Print to File\n"},
      {dir + "/empty", State::read, ""},
      {dir + "/link", State::read, "[Print Settings]\nprinter=Print to File\n"},
      {dir + "/exact", State::read, std::string(4096, 'x')},  // as large as asked for
      {dir + "/big", State::refused, "bytes long"},           // one byte more
      // Nothing of these is read, and none makes the reader wait: a FIFO with no writer
      // would hold a plain open() until one comes.
      {dir + "/fifo", State::refused, "not a regular file"},
      {dir + "/link-to-fifo", State::refused, "not a regular file"},
      {dir + "/folder", State::refused, "not a regular file"},
      {dir + "/socket", State::refused, "not a regular file"},
      {"/dev/zero", State::refused, "not a regular file"},
      {"/dev/null", State::refused, "not a regular file"},
      {dir + "/missing", State::missing, ""},
      {"", State::missing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    weft::SmallFile file = weft::read_small_file(c.path, 4096);
    EXPECT_EQ(file.state, c.state);
    if (c.state == State::refused)
      EXPECT_NE(file.problem.find(c.text_or_problem), std::string::npos) << file.problem;
    else
      EXPECT_EQ(file.text, c.text_or_problem);
  }
  close(listening);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
