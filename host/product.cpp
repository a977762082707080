// The product's start; see product.h.
#include "velmora/product.h"

#include <ostream>

namespace velmora {
namespace {

constexpr std::string_view program = "velmora";

// An argument as it may be shown on one line of a terminal: control characters become '?'.
std::string printable(std::string_view arg) {
  // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there,
  // fall below 0x20 and turn into '?'.
  std::string out(arg);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace

// The list must not hold the program's own name, which would be taken as an unexpected argument.
// The first argument that decides ends the reading: "--version --bad" shows the version, "--bad
// --version" is misuse.
CommandLine read_command_line(const std::vector<std::string>& args) {
  const std::string see = " (see '" + std::string(program) + " --help')";
  bool options_ended = false;
  for (const std::string& arg : args) {
    // Only the first "--" is passed over; a second one, or a "--help" after it, is an unexpected
    // argument.
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && (arg == "--help" || arg == "-h")) return {CommandLineAction::help, ""};
    if (!options_ended && arg == "--version") return {CommandLineAction::version, ""};
    // The size test leaves a lone "-" to the refusal below, which also takes an empty argument.
    if (!options_ended && arg.size() > 1 && arg.front() == '-')
      return {CommandLineAction::misuse,
              std::string(program) + ": unrecognized option '" + printable(arg) + "'" + see};
    return {CommandLineAction::misuse,
            std::string(program) + ": unexpected argument '" + printable(arg) + "'; velmora takes no addresses" + see};
  }
  // Reached with no arguments, or with a single "--".
  return {CommandLineAction::run, ""};
}

// Much of this text repeats in fixed words what other code decides: the path built in
// user_portal_file, the rules in check_portal_origins and the exit codes run_product returns. A
// change to one of those needs the matching change here.
std::string help_text() {
  const weft::Identity identity = build_config({}).identity;
  const std::string user = "$XDG_CONFIG_HOME/" + identity.identifier + "/portals.conf";
  return "Usage: " + std::string(program) + " [OPTION]...\n"
         "Show the shop's three web portals, the Delivery Hub, the Store Admin and\n"
         "Quick Pay, in one window, each kept loaded and logged in.\n"
         "\n"
         "Options:\n"
         "  -h, --help     display this help and exit\n"
         "      --version  output version information and exit\n"
         "\n"
         "Velmora takes no addresses on its command line. Started while it runs, it brings\n"
         "the running window forward and ends.\n"
         "\n"
         "Configuration files:\n"
         "  The portal addresses come from the first of these files that exists:\n"
         "    " + user + "\n"
         "        the user's own (~/.config when XDG_CONFIG_HOME is not set)\n"
         "    " + std::string(system_portal_file) + "\n"
         "        the system's, for every user of the computer\n"
         "  A user's file replaces the system's whole; the two are never merged. With\n"
         "  neither, the addresses Velmora was built with are used. A file holds a\n"
         "  [Portals] group with all four keys:\n"
         "\n"
         "    [Portals]\n"
         "    ParentDomain=example-shop.com\n"
         "    Delivery=https://delivery.example-shop.com\n"
         "    Admin=https://admin.example-shop.com\n"
         "    Pay=https://pay.example-shop.com\n"
         "\n"
         "  Each address is https:// and a lower-case subdomain of ParentDomain, with no\n"
         "  port, path, query or trailing slash, and the three are distinct. A file that\n"
         "  fails this check stops Velmora before its window opens, with one line naming\n"
         "  the file, the key and the fault.\n"
         "\n"
         "Exit status:\n"
         "  0    the window was closed or Velmora was quit (or help or version was shown)\n"
         "  2    the command line was not understood\n"
         "  101  Velmora could not start: a configuration file failed its check, or the\n"
         "       display or the web engine could not be used\n";
}

std::string version_text() {
  const weft::Identity identity = build_config({}).identity;
  return std::string(program) + " (" + identity.product_name + " Ecosystem Workstation) " + identity.version + "\n";
}

// The command line is settled before a file is read, so help, version and misuse answer the same
// even with a broken configuration file.
int run_product(weft::Backend& backend, const ProductStart& start, std::ostream& out, std::ostream& err) {
  const CommandLine command = read_command_line(start.args);
  switch (command.action) {
    case CommandLineAction::help:
      out << help_text() << std::flush;
      return 0;
    case CommandLineAction::version:
      out << version_text() << std::flush;
      return 0;
    case CommandLineAction::misuse:
      err << command.problem << std::endl;
      return exit_misuse;
    case CommandLineAction::run:
      break;
  }

  // The system's file is not even read while the user's exists: the user's replaces it.
  const weft::SmallFile user = start.read_file(start.user_file);
  // The empty SmallFile is only a filler: choose_portal_origins looks at the system's file only
  // when the user's is missing, the same test as here. The two tests must stay alike, or the
  // filler could be judged as if it were a file.
  const weft::SmallFile system =
      user.state == weft::SmallFile::State::missing ? start.read_file(start.system_file) : weft::SmallFile{};
  weft::Result<PortalChoice> choice =
      choose_portal_origins(start.user_file, user, start.system_file, system, start.built_in);
  if (!choice) {
    // The message already holds the file's path and, for a bad value, its key: an empty Pay in the
    // user's file ends as that path, then "Pay: is empty;" and what it must be.
    err << "error while running Velmora application: " << choice.error().message << std::endl;
    return exit_start_failed;
  }

  LaunchOptions options;
  options.portals = choice->origins;
  // Set only when neither file exists and the built-in domain is a placeholder; run then receives
  // both paths at which a file would be read.
  if (choice->no_address_set_up) options.unset_portals = UnsetPortals{start.user_file, start.system_file};
  options.network = start.network;
  return run(backend, options, err);
}

}  // namespace velmora
