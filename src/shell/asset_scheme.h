#pragma once
// The custom scheme that serves the embedded page: app://localhost/<path>. An unknown path gets
// the entry document (see serve_asset); any other host is not found. Internal to src/shell/.

#include <webkit2/webkit2.h>

#include "shell/embedded_assets.h"

namespace pellwick::shell {

// Main thread, once per context: registers the scheme "app" on `context`, secure and open to
// CORS. `assets` outlives the context.
void register_asset_scheme(WebKitWebContext* context, const EmbeddedAssets& assets);

}  // namespace pellwick::shell
