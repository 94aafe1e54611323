// The product's name, version and application identifier.
//
// The identifier names this application's per-user folders ($XDG_DATA_HOME/<id>, $XDG_STATE_HOME/<id>/logs). It is
// fixed for good: changing it would strand every user's data folder.
#pragma once

#include <string_view>

#ifndef KVL_VERSION
#error "KVL_VERSION must be defined by the build"
#endif

namespace korvalune::app_info {

inline constexpr std::string_view kProductName = "Korvalune";
inline constexpr std::string_view kVersion = KVL_VERSION;
inline constexpr std::string_view kIdentifier = "org.korvalune.app";

}  // namespace korvalune::app_info
