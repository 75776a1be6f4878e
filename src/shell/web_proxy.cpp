/*
 * Picks the web view's proxy settings. Environment variables win when any proxy variable is set;
 * otherwise the desktop's settings are used; otherwise the connection is direct. Every result
 * starts from direct(), which exempts loopback hosts. Ignored hosts are then added without
 * duplicates, followed by a default proxy and per-scheme proxies.
 */
#include "shell/web_proxy.h"

#include <algorithm>
#include <sstream>

namespace pellwick::shell {
namespace {

const std::vector<std::string> kLoopback = {"localhost", "127.0.0.0/8", "::1"};

std::string trimmed(std::string text) {
  const auto not_space = [](unsigned char c) { return c != ' ' && c != '\t'; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
  text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
  return text;
}

// A proxy named without a scheme is an HTTP proxy, as curl and GLib read it.
std::string proxy_uri(const std::string& value) {
  const std::string text = trimmed(value);
  if (text.empty() || text.find("://") != std::string::npos) return text;
  return "http://" + text;
}

std::optional<std::string> first_set(const EnvironmentLookup& environment,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::optional<std::string> value = environment(name);
    if (value && !trimmed(*value).empty()) return proxy_uri(*value);
  }
  return std::nullopt;
}

void add_ignored(WebProxy& proxy, const std::string& host) {
  const std::string entry = trimmed(host);
  if (entry.empty()) return;
  if (std::find(proxy.ignore_hosts.begin(), proxy.ignore_hosts.end(), entry) ==
      proxy.ignore_hosts.end()) {
    proxy.ignore_hosts.push_back(entry);
  }
}

WebProxy direct() {
  WebProxy proxy;
  for (const std::string& host : kLoopback) add_ignored(proxy, host);
  return proxy;
}

std::optional<WebProxy> from_environment(const EnvironmentLookup& environment) {
  // For HTTP only the lowercase http_proxy is read, while the https and all variables are accepted
  // in either case.
  const std::optional<std::string> http = first_set(environment, {"http_proxy"});
  const std::optional<std::string> https = first_set(environment, {"https_proxy", "HTTPS_PROXY"});
  const std::optional<std::string> all = first_set(environment, {"all_proxy", "ALL_PROXY"});
  // If no proxy variable is set, the desktop settings decide, even when no_proxy is set.
  if (!http && !https && !all) return std::nullopt;
  WebProxy proxy = direct();
  std::optional<std::string> no_proxy = environment("no_proxy");
  // A lowercase no_proxy that is set but empty still hides NO_PROXY, because only an unset value
  // falls back.
  if (!no_proxy) no_proxy = environment("NO_PROXY");
  if (no_proxy) {
    std::istringstream entries(*no_proxy);
    for (std::string entry; std::getline(entries, entry, ',');) {
      // A lone * entry exempts every host. The result is then a plain direct connection, and
      // entries gathered so far are discarded.
      if (trimmed(entry) == "*") return direct();
      add_ignored(proxy, entry);
    }
  }
  if (all) proxy.default_proxy = *all;
  if (http) proxy.scheme_proxies.emplace_back("http", *http);
  if (https) proxy.scheme_proxies.emplace_back("https", *https);
  return proxy;
}

std::string server_uri(const char* scheme, const DesktopProxy::Server& server) {
  // A blank host, or a port of zero or less, leaves that server out.
  if (trimmed(server.host).empty() || server.port <= 0) return "";
  return std::string(scheme) + "://" + trimmed(server.host) + ":" + std::to_string(server.port);
}

WebProxy from_desktop(const DesktopProxy& desktop) {
  WebProxy proxy = direct();
  if (desktop.mode == DesktopProxy::Mode::automatic) {
    // Automatic mode defers to the system resolver. No desktop servers or ignored hosts are
    // copied.
    proxy.use_system_resolver = true;
    return proxy;
  }
  // Any mode other than automatic or manual gives the direct connection.
  if (desktop.mode != DesktopProxy::Mode::manual) return proxy;
  for (const std::string& host : desktop.ignore_hosts) add_ignored(proxy, host);
  const std::string socks = server_uri("socks", desktop.socks);
  if (!socks.empty()) proxy.default_proxy = socks;
  const std::string http = server_uri("http", desktop.http);
  const std::string https = server_uri("http", desktop.https);
  if (!http.empty()) proxy.scheme_proxies.emplace_back("http", http);
  if (!https.empty()) proxy.scheme_proxies.emplace_back("https", https);
  return proxy;
}

}  // namespace

WebProxy choose_web_proxy(const EnvironmentLookup& environment,
                          const std::optional<DesktopProxy>& desktop) {
  if (std::optional<WebProxy> proxy = from_environment(environment)) return *proxy;
  if (desktop) return from_desktop(*desktop);
  return direct();
}

}  // namespace pellwick::shell
