// Process assembly: registers the application's state, the command handler and the setup
// hook, builds the configuration and runs the event loop.
#include <exception>
#include <ostream>

#include "velmora/commands.h"
#include "velmora/host.h"

namespace velmora {
namespace {

constexpr std::size_t config_thread_stack = 8 * 1024 * 1024;
constexpr int fatal_status = 101;

void report_fatal(std::ostream& err, const std::string& description) {
  err << "error while running Velmora application: " << description << std::endl;
}

}  // namespace

// Returns a usable reference even when no table has been registered: the fallback has the three
// keys and view labels but empty origins. It is static, so the reference outlives the call.
const PortalTable& portal_table(weft::App& app) {
  static const PortalTable none = make_portal_table({});
  const PortalTable* table = app.state<PortalTable>();
  return table ? *table : none;
}

int run(weft::Backend& backend, const LaunchOptions& options, std::ostream& err) {
  weft::Builder builder;
  builder.manage(ActivePortal("delivery"));
  // Has to be registered before the run starts, since setup fails when it finds no table.
  builder.manage(make_portal_table(options.portals));
  if (options.unset_portals) builder.manage(*options.unset_portals);
  builder.command_handler(dispatch_command);
  builder.setup([](weft::App& app) { return setup(app); });

  weft::AppConfig config;
  std::string config_error;
  weft::Status started = weft::run_on_thread_with_stack(config_thread_stack, [&] {
    // A failed build is caught inside the thread's function and leaves as text in config_error; an
    // exception that escapes a plain thread ends the process.
    try {
      config = build_config(options);
    } catch (const std::exception& e) {
      config_error = e.what();
    }
  });
  if (!started) {
    report_fatal(err, started.error().message);
    return fatal_status;
  }
  if (!config_error.empty()) {
    err << "Velmora: cannot build the application configuration: " << config_error << std::endl;
    return fatal_status;
  }

  weft::Result<int> status = builder.run(backend, std::move(config));
  if (!status) {
    report_fatal(err, status.error().message);
    return fatal_status;
  }
  // A completed run passes its own exit status through; the errors above return 101 instead.
  return *status;
}

}  // namespace velmora
