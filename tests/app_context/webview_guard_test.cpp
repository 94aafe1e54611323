/*
 * Checks which addresses the web view may open, how an address's origin is written, and which
 * addresses count as the application's own pages. The navigation rule is tried both without and
 * with a development server.
 */
#include "app_context/webview_guard.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace korvalune::webview_guard {
namespace {

struct NavCase {
  const char* url;
  bool allowed;
  const char* origin;
};

TEST(WebviewGuard, AllowsOnlyOurSchemeAndAbout) {
  for (const auto& c : std::initializer_list<NavCase>{
           {"kvl-app://localhost/index.html", true, "null"},
           {"KVL-APP://localhost/", true, "null"},
           {"about:blank", true, "null"},
           {"about:srcdoc", true, "null"},
           // No http(s) pseudo-host of our own: loopback servers stay out of reach.
           {"http://localhost/index.html", false, "http://localhost"},
           {"https://app.localhost:8443/x?y#z", false, "https://app.localhost:8443"},
           {"http://127.0.0.1:9/", false, "http://127.0.0.1:9"},
           {"https://Example.COM:443/path?q=1", false, "https://example.com"},
           {"http://user:pw@example.com:8080/secret", false, "http://example.com:8080"},
           {"file:///etc/passwd", false, "null"},
           {"data:text/html,<script>1</script>", false, "null"},
           {"blob:https://example.com/uuid", false, "https://example.com"},
           {"blob:kvl-app://localhost/uuid", false, "null"},
           {"javascript:alert(1)", false, "null"},
           {"", false, "null"},
           {"not a url", false, "null"},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(allows_navigation(c.url, std::nullopt), c.allowed);
    EXPECT_EQ(serialized_origin(c.url), c.origin);
  }
}

// Path and query do not count, so "/index.html?x" passes. Port 1421 instead of 1420, or https
// instead of http, is refused.
TEST(WebviewGuard, DevelopmentOriginMatchesSchemeHostAndPort) {
  std::optional<std::string> dev = "http://127.0.0.1:1420/";
  EXPECT_TRUE(allows_navigation("http://127.0.0.1:1420/index.html?x", dev));
  EXPECT_FALSE(allows_navigation("http://127.0.0.1:1421/index.html", dev));
  EXPECT_FALSE(allows_navigation("https://127.0.0.1:1420/", dev));
  EXPECT_FALSE(allows_navigation("data:text/plain,x", dev));
}

// Narrower than the navigation rule: "about:blank" may be opened but is no application page. The
// host must be "localhost" without a port, and "kvl-app:localhost/index.html" has no "//" and
// therefore no host.
TEST(WebviewGuard, AppUrlNeedsOurHost) {
  EXPECT_TRUE(is_app_url("kvl-app://localhost/index.html"));
  EXPECT_TRUE(is_app_url("kvl-app://localhost"));
  EXPECT_FALSE(is_app_url("kvl-app://evil/index.html"));
  EXPECT_FALSE(is_app_url("kvl-app://localhost:8080/"));
  EXPECT_FALSE(is_app_url("kvl-app:localhost/index.html"));
  EXPECT_FALSE(is_app_url("http://localhost/index.html"));
  EXPECT_FALSE(is_app_url("about:blank"));
}

}  // namespace
}  // namespace korvalune::webview_guard
