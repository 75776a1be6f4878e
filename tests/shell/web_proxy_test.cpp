// The proxy the page's requests take: environment first, then the desktop's settings, loopback
// always direct.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/web_proxy.h"
#include "shell/web_proxy_settings.h"

namespace pellwick::shell {
namespace {

using Env = std::map<std::string, std::string>;
using Schemes = std::vector<std::pair<std::string, std::string>>;
using Hosts = std::vector<std::string>;

// Every expected ignore list starts with these three entries, in this order.
const Hosts kLoopback = {"localhost", "127.0.0.0/8", "::1"};

// Builds the expected ignore list: the loopback entries first, then `more` in the given order.
Hosts loopback_and(Hosts more) {
  Hosts all = kLoopback;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// Builds an expected result. use_system_resolver keeps WebProxy's default; only the automatic case
// sets it.
WebProxy fixed(std::string default_proxy, Schemes schemes, Hosts ignore) {
  WebProxy proxy;
  proxy.default_proxy = std::move(default_proxy);
  proxy.scheme_proxies = std::move(schemes);
  proxy.ignore_hosts = std::move(ignore);
  return proxy;
}

// Builds manual-mode desktop settings. Each Server is a host and a port, and {} leaves a server
// unset.
DesktopProxy manual(DesktopProxy::Server http, DesktopProxy::Server https,
                    DesktopProxy::Server socks, Hosts ignore) {
  DesktopProxy desktop;
  desktop.mode = DesktopProxy::Mode::manual;
  desktop.http = std::move(http);
  desktop.https = std::move(https);
  desktop.socks = std::move(socks);
  desktop.ignore_hosts = std::move(ignore);
  return desktop;
}

TEST(WebProxy, ChoosesFromTheEnvironmentThenTheDesktop) {
  DesktopProxy automatic;
  automatic.mode = DesktopProxy::Mode::automatic;
  // Desktop auto-configuration differs from the plain direct result only in use_system_resolver.
  WebProxy system_resolver = fixed("direct://", {}, kLoopback);
  system_resolver.use_system_resolver = true;
  const DesktopProxy desktop_http =
      manual({"desk.example", 3128}, {"desk.example", 3129}, {}, {"intra.example", "10.0.0.0/8"});

  // In each case, env is all the lookup sees. A desktop of nullopt means no desktop settings are
  // given, while DesktopProxy{} means settings that keep every default.
  const struct {
    const char* name;
    Env env;
    std::optional<DesktopProxy> desktop;
    WebProxy expected;
  } cases[] = {
      {"nothing set: direct, loopback listed", {}, std::nullopt, fixed("direct://", {}, kLoopback)},
      {"desktop without a proxy", {}, DesktopProxy{}, fixed("direct://", {}, kLoopback)},
      {"empty variables count as unset",
       {{"http_proxy", " "}},
       std::nullopt,
       fixed("direct://", {}, kLoopback)},
      {"http and https from the environment, scheme added where missing",
       {{"http_proxy", "proxy.example:8080"}, {"https_proxy", "http://secure.example:8443"}},
       std::nullopt,
       fixed("direct://",
             {{"http", "http://proxy.example:8080"}, {"https", "http://secure.example:8443"}},
             kLoopback)},
      {"upper-case HTTPS_PROXY and ALL_PROXY",
       {{"HTTPS_PROXY", "http://s.example:1"}, {"ALL_PROXY", "socks5://s.example:1080"}},
       std::nullopt,
       fixed("socks5://s.example:1080", {{"https", "http://s.example:1"}}, kLoopback)},
      // curl reads no upper-case HTTP_PROXY (a CGI server sets it from a request header); the
      // core's own requests go through curl, so the page does the same.
      {"upper-case HTTP_PROXY is not read",
       {{"HTTP_PROXY", "http://evil.example:1"}},
       std::nullopt,
       fixed("direct://", {}, kLoopback)},
      {"no_proxy entries join loopback, without doubles",
       {{"https_proxy", "http://p:1"}, {"no_proxy", " intra.example, localhost,.corp.example"}},
       std::nullopt,
       fixed("direct://", {{"https", "http://p:1"}},
             loopback_and({"intra.example", ".corp.example"}))},
      {"NO_PROXY when no_proxy is unset",
       {{"https_proxy", "http://p:1"}, {"NO_PROXY", "a.example"}},
       std::nullopt,
       fixed("direct://", {{"https", "http://p:1"}}, loopback_and({"a.example"}))},
      {"no_proxy * means no proxy at all",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}},
       std::nullopt,
       fixed("direct://", {}, kLoopback)},
      {"the environment wins over the desktop",
       {{"https_proxy", "http://env:1"}},
       desktop_http,
       fixed("direct://", {{"https", "http://env:1"}}, kLoopback)},
      {"desktop manual proxies, its ignored hosts after loopback",
       {},
       desktop_http,
       fixed("direct://",
             {{"http", "http://desk.example:3128"}, {"https", "http://desk.example:3129"}},
             loopback_and({"intra.example", "10.0.0.0/8"}))},
      {"desktop socks proxy for every scheme",
       {},
       manual({}, {}, {"sock.example", 1080}, {}),
       fixed("socks://sock.example:1080", {}, kLoopback)},
      {"desktop server without a port is no proxy",
       {},
       manual({"desk.example", 0}, {}, {}, {}),
       fixed("direct://", {}, kLoopback)},
      {"desktop auto-configuration: the system's resolver", {}, automatic, system_resolver},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers lookups from the case's map only, so the real process environment cannot change the
    // result. A name that is not in the map reads as unset.
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const WebProxy got = choose_web_proxy(lookup, c.desktop);
    // The fields are compared one by one so that a failure names the field. scheme_proxies and
    // ignore_hosts are vectors, so their order must match as well as their contents.
    EXPECT_EQ(got.use_system_resolver, c.expected.use_system_resolver);
    EXPECT_EQ(got.default_proxy, c.expected.default_proxy);
    EXPECT_EQ(got.scheme_proxies, c.expected.scheme_proxies);
    EXPECT_EQ(got.ignore_hosts, c.expected.ignore_hosts);
  }
}

// What the shell sets only for WebKit's processes stays out of programs started for the user (a
// browser must resolve proxies as the desktop does); what the user set is neither changed nor
// taken away.
TEST(WebProxy, VariablesForWebKitStayOutOfProgramsStartedForTheUser) {
  // Starts from an unset variable, in case an earlier run in this process left it set.
  g_unsetenv("PELLWICK_TEST_WEB_ONLY");
  g_setenv("PELLWICK_TEST_USER_SET", "mine", TRUE);
  // set_for_web_processes leaves a variable the user already set as it was: WEB_ONLY becomes
  // "dummy", while USER_SET keeps "mine", as the checks below show.
  set_for_web_processes("PELLWICK_TEST_WEB_ONLY", "dummy");
  set_for_web_processes("PELLWICK_TEST_USER_SET", "dummy");
  EXPECT_STREQ(g_getenv("PELLWICK_TEST_WEB_ONLY"), "dummy");
  EXPECT_STREQ(g_getenv("PELLWICK_TEST_USER_SET"), "mine");

  // The context for programs started for the user drops the variable that was set only for the web
  // processes and keeps the user's own.
  platform::GObjectPtr<GAppLaunchContext> context = user_launch_context();
  gchar** environment = g_app_launch_context_get_environment(context.get());
  EXPECT_EQ(g_environ_getenv(environment, "PELLWICK_TEST_WEB_ONLY"), nullptr);
  EXPECT_STREQ(g_environ_getenv(environment, "PELLWICK_TEST_USER_SET"), "mine");
  // PATH is still there, so the rest of the inherited environment passes through.
  EXPECT_NE(g_environ_getenv(environment, "PATH"), nullptr);
  // The array from g_app_launch_context_get_environment belongs to the caller and is freed with
  // g_strfreev.
  g_strfreev(environment);
  // Clears both variables so that later tests in the same process do not see them.
  g_unsetenv("PELLWICK_TEST_WEB_ONLY");
  g_unsetenv("PELLWICK_TEST_USER_SET");
}

}  // namespace
}  // namespace pellwick::shell
