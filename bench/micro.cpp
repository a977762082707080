// Micro-benchmarks of the host's own work on what pages send and what it sends to pages:
// URL parsing, URL patterns, form decoding, the access check, the command dispatcher's
// argument check, the script builders and the navigation decision. Each reports the heap
// allocations it makes per iteration ("allocs"), counted by the replaced operator new of alloc_count.cpp.
//
// They run on the in-memory backend: the access check and the dispatcher need a running
// application, and the engine plays no part in what is measured.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>

#include "velmora/commands.h"
#include "velmora/host.h"
#include "velmora/navigation.h"
#include "velmora/scripts.h"
#include "weft/access.h"
#include "weft/json.h"
#include "weft/testing/backend.h"
#include "weft/url.h"
#include "weft/url_pattern.h"

// Heap allocations of the whole program so far (alloc_count.cpp).
long long allocation_count();

namespace {

// Reports the allocations made per iteration of the timed loop.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state), start_(allocation_count()) {}
  ~AllocationCount() {
    state_.counters["allocs"] = benchmark::Counter(double(allocation_count() - start_),
                                                   benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long long start_;
};

weft::App* running_app = nullptr;

const std::string addresses[] = {
    "https://delivery.velmora.test/orders/1042?status=new#top",
    "HTTPS://Admin.Velmora.TEST:443/./products/../products/77/edit?tab=stock",
    "https://pay.velmora.test/checkout?amount=12.50&currency=EUR&note=%E2%82%AC%20cash",
    "velmora-action://switch-portal?url=https%3A%2F%2Fpay.velmora.test%2F",
    "https://xn--mnchen-3ya.example/stra%C3%9Fe?q=%F0%9F%93%A6",
};

void BM_ParseUrl(benchmark::State& state) {
  const std::string& input = addresses[state.range(0)];
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(weft::parse_url(input));
  state.SetLabel(input.substr(0, 40));
}
BENCHMARK(BM_ParseUrl)->DenseRange(0, 4);

void BM_ParseRelativeUrl(benchmark::State& state) {
  const auto base = weft::parse_url("https://admin.velmora.test/products/77/edit?tab=stock");
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(weft::parse_url("../../orders/5?x=1#a", &*base));
}
BENCHMARK(BM_ParseRelativeUrl);

void BM_UrlPatternMatch(benchmark::State& state) {
  const auto pattern = weft::UrlPattern::parse("https://*.velmora.test/*");
  const auto url = weft::parse_url(addresses[0]);
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(*url));
}
BENCHMARK(BM_UrlPatternMatch);

void BM_UrlPatternMatchText(benchmark::State& state) {
  const auto pattern = weft::UrlPattern::parse("https://*.velmora.test/*");
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(std::string_view(addresses[2])));
}
BENCHMARK(BM_UrlPatternMatchText);

void BM_FormDecode(benchmark::State& state) {
  const std::string query = "url=https%3A%2F%2Fadmin.velmora.test%2Fproducts%2F77%2Fedit%3Ftab%3Dstock+now&x=%F0%9F%93%A6";
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(weft::parse_form_urlencoded(query));
}
BENCHMARK(BM_FormDecode);

// The access check for a call from a portal page (allowed) and for a command no page is
// granted (refused after a table lookup).
void BM_AccessCheck(benchmark::State& state) {
  const weft::Caller caller{"main", "delivery_view", "https://delivery.velmora.test/orders/1042"};
  const char* command = state.range(0) == 0 ? "switch_portal" : "no_such_command";
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(weft::is_allowed(*running_app, command, caller));
  state.SetLabel(command);
}
BENCHMARK(BM_AccessCheck)->Arg(0)->Arg(1);

// The dispatcher finds the command and checks its arguments. Case 0 is refused by the check
// (a number where a string belongs) and answers an error; case 1 passes it and runs a
// command that only answers.
void BM_DispatcherArgumentCheck(benchmark::State& state) {
  const bool refused = state.range(0) == 0;
  weft::Invocation call;
  call.command = refused ? "switch_portal" : "get_app_version";
  call.args = refused ? weft::Json{{"portal", 5}} : weft::Json::object();
  call.caller = {"main", "main", "velmora://app/index.html"};
  bool answered = false;
  call.respond = [&](weft::Result<weft::Json>) { answered = true; };
  AllocationCount count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::dispatch_command(*running_app, call));
  }
  if (!answered) state.SkipWithError("the dispatcher never answered");
  state.SetLabel(refused ? "refused argument" : "no arguments");
}
BENCHMARK(BM_DispatcherArgumentCheck)->Arg(0)->Arg(1);

std::string order_text(std::size_t size) {
  // Mixed text as a copied order holds it: letters, digits, quotes, line breaks, non-ASCII.
  const std::string piece = "Order #1042 \"Anna Müller\"\nStraße 5, 10115 Berlin\t€ 12,50\\\n";
  std::string text;
  while (text.size() < size) text += piece;
  text.resize(size);
  return text;
}

void BM_OrderMessageScript(benchmark::State& state) {
  const std::string text = order_text(std::size_t(state.range(0)));
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::order_message_script(text, "https://delivery.velmora.test"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OrderMessageScript)->Arg(1 << 10)->Arg(100 << 10);

void BM_LoginSyncScript(benchmark::State& state) {
  const std::string token = order_text(std::size_t(state.range(0)));
  const weft::Json user = {{"id", 7}, {"name", "Anna Müller"}, {"roles", {"admin", "courier"}}};
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::login_sync_script(token, user, "csrf-token-value", "https://delivery.velmora.test"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoginSyncScript)->Arg(1 << 10)->Arg(100 << 10);

void BM_JsonLiteral(benchmark::State& state) {
  const std::string text = order_text(std::size_t(state.range(0)));
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(weft::json_literal(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JsonLiteral)->Arg(1 << 10)->Arg(100 << 10);

// The navigation decision for an address already parsed by the engine's report: a
// same-portal address (allowed; the figure to keep under a microsecond with no allocation),
// another portal's address (a switch) and an action link (refused after its action).
void BM_NavigationDecision(benchmark::State& state) {
  static const velmora::PortalHostNames names{"delivery.velmora.test", "admin.velmora.test", "pay.velmora.test"};
  const velmora::PortalHosts hosts = names.view();
  const char* cases[] = {"https://delivery.velmora.test/orders/1042?status=new#top",
                         "https://pay.velmora.test/checkout",
                         "velmora-action://switch-portal?url=https%3A%2F%2Fpay.velmora.test%2F"};
  const auto url = weft::parse_url(cases[state.range(0)]);
  AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(velmora::decide_navigation("delivery_view", *url, hosts));
  state.SetLabel(state.range(0) == 0 ? "same portal" : state.range(0) == 1 ? "other portal" : "action link");
}
BENCHMARK(BM_NavigationDecision)->DenseRange(0, 2);

// Parsing the address as the engine reports it and deciding, as the navigation hook does.
void BM_NavigationParseAndDecide(benchmark::State& state) {
  static const velmora::PortalHostNames names{"delivery.velmora.test", "admin.velmora.test", "pay.velmora.test"};
  const velmora::PortalHosts hosts = names.view();
  AllocationCount count(state);
  for (auto _ : state) {
    auto url = weft::parse_url(addresses[0]);
    benchmark::DoNotOptimize(velmora::decide_navigation("delivery_view", *url, hosts));
  }
}
BENCHMARK(BM_NavigationParseAndDecide);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  weft::testing::TestBackend backend;
  int status = 0;
  backend.drive = [&](weft::App& app, weft::testing::TestBackend&) {
    running_app = &app;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  };
  velmora::LaunchOptions options;
  options.portals = {"velmora.test", "https://delivery.velmora.test", "https://admin.velmora.test",
                     "https://pay.velmora.test"};
  std::ostringstream err;
  status = velmora::run(backend, options, err);
  if (status != 0) std::cerr << err.str();
  return status;
}
