// Serves the embedded page under our own URI scheme (see app_context/assets.hpp for the resolution rules).
#pragma once

#include <webkit2/webkit2.h>

#include "app_context/config.hpp"

namespace korvalune::shell {

// Registers the scheme on `web_context` as secure and CORS-enabled; `context` must outlive the web context.
void register_page_scheme(WebKitWebContext* web_context, const app_context::ApplicationContext& context);

}  // namespace korvalune::shell
