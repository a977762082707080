// The product's start: its command line, its configuration files, then the application.
// The same path serves the program `velmora` and the engine tests that start the product
// as it starts; only the latter hand in a network of stand-in portals.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/host.h"
#include "velmora/portal_config.h"
#include "weft/small_file.h"

namespace velmora {

// What the command line asks for. The program takes no operands and no options but these:
// a running instance is never handed an address or an action by a second launch.
enum class CommandLineAction { run, help, version, misuse };

struct CommandLine {
  CommandLineAction action = CommandLineAction::run;
  std::string problem;  // misuse: one line for standard error
};

// Reads the arguments after the program's name, in order, as a GNU program does: "--help"
// (or "-h") and "--version" answer at once; "--" ends the options; any other option and any
// operand is a misuse, named in `problem`.
CommandLine read_command_line(const std::vector<std::string>& args);

// The text of --help: usage, options, the configuration files and the exit statuses. It
// never depends on the environment: the manual page is made from it when the program is built.
std::string help_text();
// The text of --version: the program's name and version.
std::string version_text();

inline constexpr int exit_misuse = 2;
inline constexpr int exit_start_failed = 101;

struct ProductStart {
  std::vector<std::string> args;  // after the program's name
  std::string user_file;          // user_portal_file(...)
  std::string system_file{system_portal_file};
  PortalOrigins built_in;
  // Reads a configuration file: only a regular file of at most max_portal_file_bytes.
  std::function<weft::SmallFile(const std::string& path)> read_file;
  // Empty in the product; the engine tests put their stand-in portals here.
  weft::NetworkOverride network;

};

// Answers the command line, picks the portal origins and runs the application. Returns the
// exit status: 0 after help, version or a normal end; 2 after a misuse of the command line;
// 101 when the configuration fails its check (one line on `err`, no window) or the
// application cannot start.
int run_product(weft::Backend& backend, const ProductStart& start, std::ostream& out, std::ostream& err);

}  // namespace velmora
