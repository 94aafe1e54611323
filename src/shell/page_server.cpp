/*
 * Answers page requests in memory, from the assets of the application context that registration
 * hands to the callback. A request whose URL is not the app's, or for which no asset resolves,
 * ends with a not-found error. Any other gets status 200 with the body, its MIME type and, where
 * the answer has one, a content security policy.
 */
#include "shell/page_server.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <string>

#include "app_context/webview_guard.hpp"
#include "diagnostics/logging.hpp"

namespace korvalune::shell {

namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  // Finishing the request does not take the error over, so it is freed here.
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const app_context::ApplicationContext*>(data);
  static auto logger = log::for_target("korvalune_lib::shell");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !webview_guard::is_app_url(uri)) {
    finish_not_found(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer =
      app_context::resolve_request(*context.assets, path != nullptr ? path : "", context.content_security_policy);
  if (!answer) {
    logger->error("The page has no index.html to answer {}", path != nullptr ? path : "");
    finish_not_found(request);
    return;
  }
  // An answer can still come with misses: these paths were tried before a fallback matched.
  for (const auto& miss : answer->misses) logger->debug("No asset {}, trying the next fallback", miss);

  gsize size = answer->body.size();
  // The stream can be read after this function returns and `answer` is gone, so it gets its own
  // copy, released by g_free. g_malloc(0) returns null, so an empty body gets a one-byte block
  // while the stated length stays 0.
  gpointer bytes = g_malloc(size > 0 ? size : 1);
  if (size > 0) std::memcpy(bytes, answer->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  std::string mime(answer->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (answer->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", answer->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and response keep their own references; these calls drop only the ones created
  // here.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, const app_context::ApplicationContext& context) {
  std::string scheme(app_context::kPageScheme);
  // The cast only fits the gpointer parameter, as on_request reads the context as const. With no
  // destroy callback, WebKit never frees it.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_request,
                                         const_cast<app_context::ApplicationContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace korvalune::shell
