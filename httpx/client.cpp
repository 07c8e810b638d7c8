/*
 * Builds HTTP clients that share one set of transport settings, and holds one long-lived client
 * for common use.
 */
#include "httpx/client.h"

#include <chrono>
#include <utility>

namespace quarn::httpx {

ClientPtr New(Duration timeout, lib::http::ProxyConfig proxies) {
  lib::http::TransportOptions opts;
  opts.connect_timeout = std::chrono::seconds(10);
  opts.tls_handshake_timeout = std::chrono::seconds(10);
  opts.keep_alive = std::chrono::seconds(30);
  opts.idle_conn_timeout = std::chrono::seconds(90);
  opts.expect_continue_timeout = std::chrono::seconds(1);
  opts.max_idle_conns = 256;
  opts.max_idle_conns_per_host = 16;
  opts.http2 = true;
  opts.proxies = std::move(proxies);
  // Each call makes a new transport, so two clients share no idle connections.
  auto c = std::make_shared<lib::http::Client>();
  c->transport = lib::http::NewTransport(std::move(opts));
  c->timeout = timeout;
  return c;
}

const ClientPtr& SharedClient() {
  // Never deleted, so code that still runs during exit finds it alive; C++ makes the first
  // initialisation thread-safe.
  static const ClientPtr* shared = new ClientPtr(New(std::chrono::seconds(30)));
  return *shared;
}

}  // namespace quarn::httpx
