/*
 * Connects the asset lookup to WebKit. register_asset_scheme installs serve_asset_request for
 * "app" URIs and marks the scheme secure and CORS-enabled. WebKit then calls the handler once for
 * each request, passing the assets as user data. The handler checks the origin, unescapes the
 * path, resolves it through serve_asset, and finishes either with an error or with a 200 response
 * carrying the body and its type.
 */
#include "shell/asset_scheme.h"

#include <gio/gio.h>

#include <string_view>

#include "platform/linux/glib_handle.h"
#include "shell/asset_lookup.h"

namespace pellwick::shell {
namespace {

void serve_asset_request(WebKitURISchemeRequest* request, gpointer assets) {
  const EmbeddedAssets& embedded = *static_cast<const EmbeddedAssets*>(assets);
  constexpr std::string_view kOrigin = "app://localhost/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // If the request has no path or unescaping returns null, path stays null and the request is
  // answered as not found.
  platform::GCharPtr path(raw_path ? g_uri_unescape_string(raw_path, nullptr) : nullptr);
  // Starts as an error, so any failed check below ends in the error branch with the text "not
  // found".
  Result<ServedAsset> served = make_error("not found");
  if (uri && std::string_view(uri).substr(0, kOrigin.size()) == kOrigin && path) {
    served = serve_asset(embedded, path.get());
  }
  if (!served) {
    platform::GErrorPtr error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const std::size_t size = served->body.size();
  // g_bytes_new copies the body, so the stream does not depend on `served`, which is destroyed
  // when the handler returns.
  platform::GBytesPtr bytes(g_bytes_new(served->body.data(), size));
  platform::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  platform::GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), served->mime_type.c_str());
  // Headers too, so that the page's own requests see the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const EmbeddedAssets& assets) {
  // The scheme only reads the assets; GLib's callback data is not const.
  webkit_web_context_register_uri_scheme(context, "app", serve_asset_request,
                                         const_cast<EmbeddedAssets*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace pellwick::shell
