// A client whose transport is a FakeTransport: what the tests of code that
// speaks HTTP hand to that code, with the transport kept for scripting
// replies and reading the requests back. Test-only (quarn_lib_http_fake).
//
// Thread safety: the client and the transport may serve several threads at
// once (FakeTransport locks); a FakeClient itself is set up by one thread
// before it is shared.
#pragma once

#include <memory>
#include <string>

#include "lib/http/fake_transport.h"
#include "lib/http/http.h"

namespace quarn::lib::http {

struct FakeClient {
  FakeClient();
  // Every request without a scripted reply is answered by handler.
  explicit FakeClient(FakeTransport::Handler handler);

  // One reply of the given status and body for the next request to url.
  void Queue(const std::string& url, int status, std::string body);

  std::shared_ptr<FakeTransport> fake;
  ClientPtr client;  // a default Client over fake
};

// A client whose every request is answered by handler.
ClientPtr AnsweringClient(FakeTransport::Handler handler);

}  // namespace quarn::lib::http
