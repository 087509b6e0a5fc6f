/*
 * Answers requests for compiled-in assets from memory. A request passes the window check, the host
 * check and the asset lookup in turn, and the first that fails ends it with a permission error.
 * Assets are decompressed once and kept in decompressed_, whose strings back the response streams
 * directly.
 */
#include "shell/gtk/asset_server.h"

#include <libsoup/soup.h>

#include "base/url.h"

namespace shell::gtk {

void AssetServer::serve(WebKitURISchemeRequest* request, bool from_local_window) {
  // Every path must finish the request, or the page would wait for it. WebKit keeps its own copy
  // of the error, so ours is freed here.
  const auto refuse = [&](const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!from_local_window) return refuse("not available");
  const auto url = orv::Url::parse(webkit_uri_scheme_request_get_uri(request));
  if (!url || url->hostname() != "localhost") return refuse("not available");

  const Asset* asset = find_asset(assets_, url->pathname());
  if (asset == nullptr) return refuse("not found");
  auto cached = decompressed_.find(asset->path);
  if (cached == decompressed_.end()) {
    auto bytes = decompress_asset(*asset);
    if (!bytes) return refuse("damaged asset");
    cached = decompressed_.emplace(asset->path, std::move(*bytes)).first;
  }
  // The bytes are not copied, and WebKit may read them after this function returns. That works
  // because map entries stay in place and none is erased or changed.
  GBytes* bytes = g_bytes_new_static(cached->second.data(), cached->second.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(cached->second.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy_.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace shell::gtk
