// The portal configuration file and the product's command line: the key file reader, the
// origins' check (against the build's own check of the same values), the choice between
// the user's file, the system's and the built-in values, and the start path as a whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "velmora/desktop.h"
#include "velmora/portal_config.h"
#include "velmora/product.h"
#include "weft/key_file.h"
#include "weft/testing/backend.h"

namespace {

using velmora::PortalOrigins;
using weft::SmallFile;

// ---- the key file reader

TEST(KeyFile, ReadsGroupsAndKeysAndNamesTheLineOfEachFault) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t problem_line;  // 0: no problem expected, unless `problem` is set
    std::string problem;       // a part of the fault's words; empty: none expected
  };
  const Case cases[] = {
      {"plain", "[Portals]\nA=1\nB = 2 \n", 0, ""},
      {"comments and blank lines", "# made by hand\n\n[Portals]\n  # indented comment\nA=1\n", 0, ""},
      {"Windows line ends", "[Portals]\r\nA=1\r\n", 0, ""},
      {"no line end at the end", "[Portals]\nA=1", 0, ""},
      {"empty value", "[Portals]\nA=\n", 0, ""},
      {"key before any group", "A=1\n[Portals]\n", 1, "before the first [Group]"},
      {"line without '='", "[Portals]\nA 1\n", 2, "neither a [Group] nor a Key=Value"},
      {"key given twice", "[Portals]\nA=1\nA=2\n", 3, "the key A a second time"},
      {"group given twice", "[Portals]\nA=1\n[Portals]\nB=2\n", 3, "the group [Portals] a second time"},
      {"group not closed", "[Portals\nA=1\n", 1, "not closed"},
      {"empty group name", "[]\n", 1, "not closed"},
      {"localised key", "[Portals]\nA[bn]=1\n", 2, "letters, digits and '-'"},
      {"no key", "[Portals]\n=1\n", 2, "no key"},
      {"not UTF-8", "[Portals]\nA=\xff\n", 0, "not UTF-8"},
      {"NUL inside", std::string("[Portals]\nA=1\0B=2\n", 18), 0, "not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    weft::KeyFileRead read = weft::read_key_file(c.text);
    if (c.problem.empty()) {
      // The text after << is evaluated when the assertion fails, so `read.problem` is not
      // dereferenced here while it is empty.
      ASSERT_FALSE(read.problem) << read.problem->what;
      continue;
    }
    // ASSERT leaves the whole test, not just this case, so the lines below can dereference the
    // problem. The cases after a failing one are then not run.
    ASSERT_TRUE(read.problem);
    EXPECT_EQ(read.problem->line, c.problem_line);
    EXPECT_NE(read.problem->what.find(c.problem), std::string::npos) << read.problem->what;
  }
  // Spaces around the key and the value go, and so does the carriage return before the line end.
  // Otherwise the value would carry an invisible tail into the host name check.
  weft::KeyFileRead read = weft::read_key_file("[Portals]\n  Delivery  =  https://d.example.com \r\n");
  ASSERT_TRUE(read.file.group("Portals"));
  EXPECT_EQ(read.file.group("Portals")->at("Delivery").value, "https://d.example.com");
  EXPECT_EQ(read.file.group("Portals")->at("Delivery").line, 2u);
  EXPECT_FALSE(read.file.group("portals")) << "group names are case-sensitive";
}

// ---- the origins' check

const PortalOrigins shop = {"shop.example.com", "https://delivery.shop.example.com", "https://admin.shop.example.com",
                            "https://pay.shop.example.com"};

// One row serves two tests: the run-time check is held to `key` and `what`, while the comparison
// with the build uses the verdict alone.
struct OriginCase {
  const char* name;
  PortalOrigins origins;
  std::string key;   // empty: the origins pass
  std::string what;  // a part of the fault's words
};

// Copies `shop` and changes one field, chosen by a pointer to member, so that a case differs from
// a valid set in a single value. `shop` itself stays as it is.
PortalOrigins with(std::string PortalOrigins::*field, std::string value) {
  PortalOrigins o = shop;
  o.*field = std::move(value);
  return o;
}

std::vector<OriginCase> origin_cases() {
  using O = PortalOrigins;
  // Faults in the parent must be reported under ParentDomain although the three origins, still
  // under shop.example.com, no longer match it. When two portals share a host, the later key is
  // named: Pay, not Delivery. "evilshop.example.com" ends with the parent's text but has no dot
  // before it, so a plain comparison of endings would wrongly let it in. "shop24.x1" passes with
  // hosts such as "1.shop24.x1", as the letter is required at the start of the parent's last
  // label, not of each label.
  return {
      {"valid", shop, "", ""},
      {"valid, deeper subdomains and digits", {"shop1.com", "https://a.b.shop1.com", "https://x-2.shop1.com", "https://p.shop1.com"}, "", ""},
      {"the build's defaults", {"velmora.test", "https://delivery.velmora.test", "https://admin.velmora.test", "https://pay.velmora.test"}, "", ""},
      {"parent empty", with(&O::parent_domain, ""), "ParentDomain", "empty"},
      {"parent without a dot", with(&O::parent_domain, "localhost"), "ParentDomain", "with a dot"},
      {"parent in upper case", with(&O::parent_domain, "Shop.Example.com"), "ParentDomain", "lower case"},
      {"parent with a scheme", with(&O::parent_domain, "https://shop.example.com"), "ParentDomain", "host name"},
      {"parent with a trailing dot", with(&O::parent_domain, "shop.example.com."), "ParentDomain", "host name"},
      {"parent label ending in '-'", with(&O::parent_domain, "shop-.com"), "ParentDomain", "host name"},
      {"origin empty", with(&O::admin, ""), "Admin", "empty"},
      {"http", with(&O::delivery, "http://delivery.shop.example.com"), "Delivery", "https://"},
      {"no scheme", with(&O::delivery, "delivery.shop.example.com"), "Delivery", "https://"},
      {"scheme in upper case", with(&O::delivery, "HTTPS://delivery.shop.example.com"), "Delivery", "https://"},
      {"port", with(&O::pay, "https://pay.shop.example.com:8443"), "Pay", "port"},
      {"port 443 too", with(&O::pay, "https://pay.shop.example.com:443"), "Pay", "port"},
      {"path", with(&O::admin, "https://admin.shop.example.com/admin"), "Admin", "path"},
      {"trailing slash", with(&O::admin, "https://admin.shop.example.com/"), "Admin", "trailing slash"},
      {"query", with(&O::admin, "https://admin.shop.example.com?x=1"), "Admin", "query"},
      {"fragment", with(&O::admin, "https://admin.shop.example.com#top"), "Admin", "fragment"},
      {"user and password", with(&O::admin, "https://me:pw@admin.shop.example.com"), "Admin", "user name"},
      {"host in upper case", with(&O::delivery, "https://Delivery.shop.example.com"), "Delivery", "lower case"},
      {"host with a space", with(&O::delivery, "https://deli very.shop.example.com"), "Delivery", "not a host name"},
      {"host with an empty label", with(&O::delivery, "https://delivery..shop.example.com"), "Delivery", "not a host name"},
      {"the parent itself", with(&O::delivery, "https://shop.example.com"), "Delivery", "subdomain of"},
      {"another domain", with(&O::delivery, "https://delivery.other.com"), "Delivery", "subdomain of"},
      {"a look-alike ending", with(&O::delivery, "https://delivery.evilshop.example.com"), "Delivery", "subdomain of"},
      {"the parent as a prefix", with(&O::delivery, "https://shop.example.com.evil.com"), "Delivery", "subdomain of"},
      {"two portals on one host", with(&O::pay, "https://delivery.shop.example.com"), "Pay", "same host as Delivery"},
      {"admin and pay on one host", with(&O::pay, "https://admin.shop.example.com"), "Pay", "same host as Admin"},
      // A URL reads "1.1.2" as the IPv4 address 1.1.0.2, another host than the one written.
      {"a parent that reads as an address", {"1.2", "https://1.1.2", "https://2.1.2", "https://3.1.2"}, "ParentDomain", "start with a letter"},
      {"a parent ending in hex", {"shop.0x1f", "https://a.shop.0x1f", "https://b.shop.0x1f", "https://c.shop.0x1f"}, "ParentDomain", "start with a letter"},
      {"an encoded international name", {"xn--bcher-kva.com", "https://a.xn--bcher-kva.com", "https://b.xn--bcher-kva.com", "https://c.xn--bcher-kva.com"}, "", ""},
      {"digits inside the names", {"shop24.x1", "https://1.shop24.x1", "https://2.shop24.x1", "https://3.shop24.x1"}, "", ""},
  };
}

TEST(PortalOrigins, EachKindOfFaultNamesItsKey) {
  for (const OriginCase& c : origin_cases()) {
    SCOPED_TRACE(c.name);
    auto problem = velmora::check_portal_origins(c.origins);
    // An empty key marks a set that must pass. The fault's words are then wanted just for the
    // failure message.
    if (c.key.empty()) {
      EXPECT_FALSE(problem) << problem->key << ": " << problem->what;
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->key, c.key);
    EXPECT_NE(problem->what.find(c.what), std::string::npos) << problem->what;
    // The start path prints the fault as a single line on standard error, so a line break inside
    // it would split that message.
    EXPECT_EQ(problem->what.find('\n'), std::string::npos);
  }
}

// The build checks its own values with cmake/portal_origins.cmake; a file is checked at run
// time by check_portal_origins. Both must give the same verdict on every case, or a value
// the build refuses could come in through a file (or the other way round).
TEST(PortalOrigins, TheRunTimeCheckAgreesWithTheBuildsCheck) {
  // VELMORA_SOURCE_DIR is expected from the build as a string literal. The test also needs `cmake`
  // on the PATH and a POSIX shell, for the single quotes and the redirection below.
  const std::string script = std::string(VELMORA_SOURCE_DIR) + "/cmake/portal_origins.cmake";
  for (const OriginCase& c : origin_cases()) {
    SCOPED_TRACE(c.name);
    auto arg = [](const char* name, const std::string& value) {
      // Single quotes keep the value whole for the shell; none of the cases holds one.
      return std::string(" '-D") + name + "=" + value + "'";
    };
    // The -D definitions have to stand before -P, because cmake handles its arguments in order and
    // the script would otherwise run without the values. Output is dropped, as the verdict is read
    // from the exit status.
    std::string command = "cmake" + arg("VELMORA_PARENT_DOMAIN", c.origins.parent_domain) +
                          arg("VELMORA_DELIVERY_ORIGIN", c.origins.delivery) + arg("VELMORA_ADMIN_ORIGIN", c.origins.admin) +
                          arg("VELMORA_PAY_ORIGIN", c.origins.pay) + " -P '" + script + "' >/dev/null 2>&1";
    // Any status but 0 counts as a refusal, including the shell's failure to find cmake. That
    // would not pass unnoticed: the valid cases would then disagree with the run-time check.
    const bool build_accepts = std::system(command.c_str()) == 0;
    // check_portal_origins returns the fault, so an empty result is its acceptance, hence the
    // negation.
    EXPECT_EQ(build_accepts, !velmora::check_portal_origins(c.origins)) << command;
  }
}

// The one fault the build cannot see: a name the URL parser cannot read as written.
TEST(PortalOrigins, AnEncodedNameThatIsNotValidIsRefused) {
  // This value has a test of its own instead of a row in origin_cases, where the two checks would
  // give different verdicts and the comparison above would fail.
  PortalOrigins broken = with(&PortalOrigins::admin, "https://xn--a.shop.example.com");
  auto problem = velmora::check_portal_origins(broken);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->key, "Admin");
  EXPECT_NE(problem->what.find("cannot read it as written"), std::string::npos) << problem->what;
}

// ---- the file

TEST(PortalFile, GivesAllFourKeysOrNamesWhatIsWrong) {
  const std::string good =
      "[Portals]\nParentDomain=shop.example.com\nDelivery=https://delivery.shop.example.com\n"
      "Admin=https://admin.shop.example.com\nPay=https://pay.shop.example.com\n";
  struct Case {
    const char* name;
    std::string text;
    std::string fault;  // the start of the error; empty: valid
  };
  // Faults of form are reported by line, faults of value by key. Unknown groups are ignored, but
  // an unknown key inside [Portals] is an error, so that a misspelling such as "Delivry" is not
  // passed over in silence. "a bad parent" reuses `good` from its first "Delivery" onwards,
  // replacing just the lines before it. In "binary" the literal is split after \x7f because the E
  // that follows would be read as another hex digit.
  const Case cases[] = {
      {"valid", good, ""},
      {"valid, other groups are left alone", "[Printing]\nPaper=A4\n" + good, ""},
      {"valid, written by hand", "# the shop's portals\r\n[Portals]\r\n ParentDomain = shop.example.com \r\n"
                                 "Delivery=https://delivery.shop.example.com\r\nAdmin=https://admin.shop.example.com\r\n"
                                 "Pay=https://pay.shop.example.com\r\n", ""},
      {"empty file", "", "has no [Portals] group"},
      {"no [Portals] group", "[portals]\nParentDomain=shop.example.com\n", "has no [Portals] group"},
      {"a key missing", "[Portals]\nParentDomain=shop.example.com\nDelivery=https://delivery.shop.example.com\n"
                        "Admin=https://admin.shop.example.com\n", "Pay: is missing"},
      {"a misspelt key", good + "Delivry=https://d.shop.example.com\n", "line 6: Delivry is not a key of [Portals]"},
      {"a key given twice", good + "Pay=https://till.shop.example.com\n", "line 6: gives the key Pay a second time"},
      {"a bad origin", "[Portals]\nParentDomain=shop.example.com\nDelivery=https://delivery.shop.example.com/\n"
                       "Admin=https://admin.shop.example.com\nPay=https://pay.shop.example.com\n", "Delivery: is \"https://delivery.shop.example.com/\""},
      {"a bad parent", "[Portals]\nParentDomain=SHOP.example.com\n" + good.substr(good.find("Delivery")), "ParentDomain: is"},
      {"binary", "\x7f" "ELF\x02\x01\x01\xff", "is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto origins = velmora::portal_origins_from_text(c.text);
    if (c.fault.empty()) {
      ASSERT_TRUE(origins) << origins.error().message;
      // The valid texts differ in comments, spacing, line ends and extra groups, yet must give the
      // same four values as `shop`.
      EXPECT_EQ(origins->parent_domain, "shop.example.com");
      EXPECT_EQ(origins->delivery, "https://delivery.shop.example.com");
      EXPECT_EQ(origins->admin, "https://admin.shop.example.com");
      EXPECT_EQ(origins->pay, "https://pay.shop.example.com");
      continue;
    }
    ASSERT_FALSE(origins);
    // rfind with position 0 can match at the start alone, so this asks whether the message begins
    // with the expected words.
    EXPECT_EQ(origins.error().message.rfind(c.fault, 0), 0u) << origins.error().message;
  }
}

// Stands for a file that was read in full. The third field stays empty, as it holds the reason
// when a file is refused.
SmallFile read(std::string text) { return {SmallFile::State::read, std::move(text), ""}; }
// A default SmallFile means that there is no file, which lets the choice move on to the next
// source. `start` below returns the same for a path it does not know.
const SmallFile missing{};
// A refused file exists but was not read. It must end in an error made of the path and this
// reason, unlike a missing one.
const SmallFile fifo{SmallFile::State::refused, "", "is not a regular file"};

std::string file_for(const std::string& parent) {
  return "[Portals]\nParentDomain=" + parent + "\nDelivery=https://delivery." + parent + "\nAdmin=https://admin." +
         parent + "\nPay=https://pay." + parent + "\n";
}

TEST(PortalFile, TheUsersFileReplacesTheSystemsAndAFaultyFileNeverFallsBack) {
  // The same values as the default `built_in` of `start` further down. Its parent is a reserved
  // name, which is what makes no_address_set_up true when neither file exists.
  const PortalOrigins placeholder = {"velmora.test", "https://delivery.velmora.test", "https://admin.velmora.test",
                                     "https://pay.velmora.test"};
  const std::string user = "/home/cashier/.config/com.velmora.ecosystem/portals.conf";
  const std::string system = "/etc/velmora/portals.conf";
  // `file` has two uses: for a successful choice it is the exact path, empty for the built-in
  // values, and for an error it is how the message begins.
  struct Case {
    const char* name;
    SmallFile user, system;
    PortalOrigins built_in;
    std::string parent;  // the parent domain chosen; empty: an error is expected
    std::string file;    // where it came from, or the start of the error
    bool no_address_set_up = false;
  };
  // A missing file passes the choice on; one that is refused or faulty ends it, even when the next
  // source is good. A broken system file does no harm under a valid user's file, as "garbage"
  // shows. The built-in values are checked as well. With velmora.test written in the user's file
  // the flag stays false: it tells that nobody has set an address, not that the domain is a
  // reserved one.
  const Case cases[] = {
      {"neither file, placeholder build", missing, missing, placeholder, "velmora.test", "", true},
      {"neither file, a real build", missing, missing, shop, "shop.example.com", ""},
      {"only the system's", missing, read(file_for("chain.com")), placeholder, "chain.com", system},
      {"only the user's", read(file_for("mine.com")), missing, placeholder, "mine.com", user},
      {"both: the user's wins", read(file_for("mine.com")), read(file_for("chain.com")), shop, "mine.com", user},
      {"both, the system's broken: not looked at", read(file_for("mine.com")), read("garbage"), shop, "mine.com", user},
      {"both, the user's broken: no fall-back", read(file_for("Mine.com")), read(file_for("chain.com")), shop, "",
       user + ": ParentDomain: is \"Mine.com\""},
      {"the user's refused: no fall-back", fifo, read(file_for("chain.com")), shop, "", user + ": is not a regular file"},
      {"the system's broken", missing, read("[Portals]\nParentDomain=chain.com\n"), shop, "", system + ": Delivery: is missing"},
      {"the system's refused", missing, fifo, shop, "", system + ": is not a regular file"},
      {"a file may name the stand-ins", read(file_for("velmora.test")), missing, shop, "velmora.test", user, false},
      {"a broken build", missing, missing, with(&PortalOrigins::pay, "https://pay.other.com"), "",
       "the built-in portal origins: Pay:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The contents are passed in already read, so the test touches no disk. The two paths serve to
    // name the source in the result or in the error.
    auto choice = velmora::choose_portal_origins(user, c.user, system, c.system, c.built_in);
    if (c.parent.empty()) {
      ASSERT_FALSE(choice);
      EXPECT_EQ(choice.error().message.rfind(c.file, 0), 0u) << choice.error().message;
      // The error ends up as one line on standard error, whichever source it came from.
      EXPECT_EQ(choice.error().message.find('\n'), std::string::npos);
      continue;
    }
    ASSERT_TRUE(choice) << choice.error().message;
    EXPECT_EQ(choice->origins.parent_domain, c.parent);
    EXPECT_EQ(choice->origins.pay, "https://pay." + c.parent);
    EXPECT_EQ(choice->file, c.file);
    EXPECT_EQ(choice->no_address_set_up, c.no_address_set_up);
  }
}

TEST(PortalFile, PlaceholderDomainsAreTheReservedNames) {
  // The last label decides, and a bare "test" counts as well.
  for (const char* parent : {"velmora.test", "test", "shop.example", "x.invalid", "velmora.localhost"})
    EXPECT_TRUE(velmora::is_placeholder_domain(parent)) << parent;
  // Near misses: "latest" and "velmora.testing" hold the letters but not as a whole last label,
  // and "shop.example.com" has the reserved word in the middle.
  for (const char* parent : {"example-shop.com", "shop.example.com", "latest", "contest.com", "velmora.testing"})
    EXPECT_FALSE(velmora::is_placeholder_domain(parent)) << parent;
}

TEST(PortalFile, TheUsersFileIsUnderTheApplicationId) {
  EXPECT_EQ(velmora::user_portal_file("/home/c/.config"), "/home/c/.config/com.velmora.ecosystem/portals.conf");
}

// ---- the command line

TEST(CommandLine, AnswersLikeAGnuProgram) {
  using velmora::CommandLineAction;
  // `problem` is compared for misuse alone; in the other rows it stays empty and is not looked at.
  struct Case {
    std::vector<std::string> args;
    CommandLineAction action;
    std::string problem;  // a part of the line for standard error
  };
  // Arguments are taken from left to right and the first one that decides wins: "--help --bogus"
  // is help, "--bogus --help" is misuse. Shortened options such as "--hel" are refused. A lone
  // "--" ends the options and changes nothing else, so a "--help" after it is an unexpected
  // argument. The line break in "--bo\ngus" is shown as "?", which keeps the message on one line.
  const Case cases[] = {
      {{}, CommandLineAction::run, ""},
      {{"--help"}, CommandLineAction::help, ""},
      {{"-h"}, CommandLineAction::help, ""},
      {{"--version"}, CommandLineAction::version, ""},
      {{"--version", "--help"}, CommandLineAction::version, ""},
      {{"--help", "--bogus"}, CommandLineAction::help, ""},
      {{"--bogus", "--help"}, CommandLineAction::misuse, "unrecognized option '--bogus'"},
      {{"-x"}, CommandLineAction::misuse, "unrecognized option '-x'"},
      {{"--help=yes"}, CommandLineAction::misuse, "unrecognized option '--help=yes'"},
      {{"--hel"}, CommandLineAction::misuse, "unrecognized option '--hel'"},
      // Addresses and the toolkit's own options are not taken: nothing on a command line can
      // load a page or run an action in the running window.
      {{"https://evil.example/"}, CommandLineAction::misuse, "unexpected argument 'https://evil.example/'"},
      {{"--gapplication-service"}, CommandLineAction::misuse, "unrecognized option"},
      {{"--display=:1"}, CommandLineAction::misuse, "unrecognized option"},
      {{"-"}, CommandLineAction::misuse, "unexpected argument '-'"},
      {{"--"}, CommandLineAction::run, ""},
      {{"--", "--help"}, CommandLineAction::misuse, "unexpected argument '--help'"},
      {{"--bo\ngus"}, CommandLineAction::misuse, "'--bo?gus'"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    velmora::CommandLine line = velmora::read_command_line(c.args);
    EXPECT_EQ(line.action, c.action);
    if (c.action == CommandLineAction::misuse) {
      EXPECT_NE(line.problem.find(c.problem), std::string::npos) << line.problem;
      // The program's name comes first, as in the messages of other command-line tools.
      EXPECT_EQ(line.problem.rfind("velmora: ", 0), 0u) << line.problem;
      EXPECT_EQ(line.problem.find('\n'), std::string::npos) << line.problem;
    }
  }
}

TEST(CommandLine, HelpNamesTheOptionsFilesAndStatusesAndVersionTheNumber) {
  const std::string help = velmora::help_text();
  // The last two parts are the exit statuses the start tests below expect: 2 for misuse and 101
  // for a failed start.
  for (const char* part : {"Usage: velmora [OPTION]...", "--help", "--version", "/etc/velmora/portals.conf",
                           "$XDG_CONFIG_HOME/com.velmora.ecosystem/portals.conf", "[Portals]", "ParentDomain=",
                           "Exit status:", "  2 ", "  101 "})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  // A manual page is made of it: lines a terminal shows whole.
  std::istringstream lines(help);
  // getline drops the line end, so 80 is the length of the text itself. size() counts bytes, so a
  // character outside ASCII would count more than once.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(velmora::version_text(), "velmora (Velmora Ecosystem Workstation) 1.0.0\n");
}

// ---- the start path as a whole

struct Started {
  // No test expects -1, so a status that was not set would show.
  int status = -1;
  std::string out, err;
  bool ran = false;
  std::map<std::string, std::string> view_urls;
  std::map<std::string, std::string> own_pages;
  std::vector<std::string> read;  // the files that were read, in order
};

// Runs run_product with a map in place of the disk, the test backend in place of the toolkit, and
// string streams in place of the standard ones. A test gives the arguments, the files by path and,
// if needed, other built-in origins.
Started start(std::vector<std::string> args, std::map<std::string, SmallFile> files,
              PortalOrigins built_in = {"velmora.test", "https://delivery.velmora.test", "https://admin.velmora.test",
                                        "https://pay.velmora.test"}) {
  Started result;
  velmora::ProductStart start;
  start.args = std::move(args);
  start.user_file = "/home/c/.config/com.velmora.ecosystem/portals.conf";
  start.built_in = built_in;
  // Both `result` and `files` are captured by reference. They live until `start` returns, and
  // run_product is called before that. The path is noted before the lookup, so a file that is not
  // there still counts as read.
  start.read_file = [&](const std::string& path) {
    result.read.push_back(path);
    auto found = files.find(path);
    return found == files.end() ? SmallFile{} : found->second;
  };
  weft::testing::TestBackend backend;
  // The backend calls this once the application is up, so `ran` stays false when the start is
  // refused. The views are looked at here, while they exist.
  backend.drive = [&](weft::App&, weft::testing::TestBackend& b) {
    result.ran = true;
    for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
      // A view that is missing leaves no entry in the maps, which is why their size can show that
      // the three were created.
      if (auto* view = b.test_webview(label)) {
        result.view_urls[label] = view->options().url;
        result.own_pages[label] = view->options().own_page;
      }
    }
  };
  std::ostringstream out, err;
  result.status = velmora::run_product(backend, start, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

TEST(ProductStart, HelpVersionAndMisuseAnswerWithoutStarting) {
  Started help = start({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, velmora::help_text());
  EXPECT_FALSE(help.ran);
  // The command line is answered before any file is opened, so a faulty configuration cannot keep
  // the help from being shown.
  EXPECT_TRUE(help.read.empty());

  Started version = start({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, velmora::version_text());

  Started misuse = start({"https://evil.example/"}, {});
  // Misuse has a status of its own, apart from the 101 of a failed start, and leaves standard
  // output empty for scripts that read it.
  EXPECT_EQ(misuse.status, 2);
  EXPECT_EQ(misuse.out, "");
  EXPECT_EQ(misuse.err, "velmora: unexpected argument 'https://evil.example/'; velmora takes no addresses (see 'velmora --help')\n");
  EXPECT_FALSE(misuse.ran);
}

TEST(ProductStart, AFaultyFileStopsTheStartWithOneLineAndNoWindow) {
  const std::string system = "/etc/velmora/portals.conf";
  // The user's file is absent, so the system's is reached. Its one fault is the port in Delivery;
  // the other values are valid.
  Started bad = start({}, {{system, read("[Portals]\nParentDomain=shop.com\nDelivery=https://delivery.shop.com:8443\n"
                                          "Admin=https://admin.shop.com\nPay=https://pay.shop.com\n")}});
  EXPECT_EQ(bad.status, 101);
  EXPECT_FALSE(bad.ran);
  // The line is built up from outside in: the fixed opening, the file, the key, the value as
  // written and the rule it breaks.
  EXPECT_EQ(bad.err,
            "error while running Velmora application: /etc/velmora/portals.conf: Delivery: is "
            "\"https://delivery.shop.com:8443\": it must not name a port\n");
}

TEST(ProductStart, TheFilesOriginsAreLoadedAndTheSystemsIsNotReadUnderAUsersFile) {
  const std::string user = "/home/c/.config/com.velmora.ecosystem/portals.conf", system = "/etc/velmora/portals.conf";
  Started chosen = start({}, {{user, read(file_for("mine.com"))}, {system, read(file_for("chain.com"))}});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  // The list is compared whole, so it also proves that the system's path was not even tried.
  EXPECT_EQ(chosen.read, std::vector<std::string>{user});
  EXPECT_EQ(chosen.view_urls["delivery_view"], "https://delivery.mine.com");
  EXPECT_EQ(chosen.view_urls["pay_view"], "https://pay.mine.com");
  // An empty own_page means that the view loads its address. A missing label would give an empty
  // string here too, so it is the URL check above that shows the view exists.
  EXPECT_EQ(chosen.own_pages["delivery_view"], "");

  Started system_only = start({}, {{system, read(file_for("chain.com"))}});
  // The user's path comes first and is tried although no such file exists; the system's follows.
  EXPECT_EQ(system_only.read, (std::vector<std::string>{user, system}));
  EXPECT_EQ(system_only.view_urls["admin_view"], "https://admin.chain.com");
}

TEST(ProductStart, WithoutAFileThePlaceholderBuildShowsOurPageInEachPortal) {
  // No arguments, no files and the default velmora.test origins: the case in which the choice
  // reports no_address_set_up.
  Started unset = start({}, {});
  EXPECT_EQ(unset.status, 0) << unset.err;

  // Without this count the loop below would pass on an empty map, having checked nothing.
  ASSERT_EQ(unset.own_pages.size(), 3u);
  for (const auto& [label, page] : unset.own_pages) {
    SCOPED_TRACE(label);
    // The page has to be enough to set the product up: it says what is missing, gives both places
    // for the file and shows a sample key.
    EXPECT_NE(page.find("No portal address is set up"), std::string::npos);
    EXPECT_NE(page.find("/etc/velmora/portals.conf"), std::string::npos);
    EXPECT_NE(page.find("/home/c/.config/com.velmora.ecosystem/portals.conf"), std::string::npos);
    EXPECT_NE(page.find("ParentDomain=example-shop.com"), std::string::npos);
  }
  // The pages are not identical: the admin view's names its own portal.
  EXPECT_NE(unset.own_pages["admin_view"].find("Store Admin"), std::string::npos);

  // A build made with the shop's own origins loads them, with no page of ours.
  Started built = start({}, {}, shop);
  // The same empty file map as above, but with `shop` built in the address is loaded, so it is the
  // built-in domain that decides between the page and the portal.
  EXPECT_EQ(built.view_urls["delivery_view"], "https://delivery.shop.example.com");
  EXPECT_EQ(built.own_pages["delivery_view"], "");
}

}  // namespace
