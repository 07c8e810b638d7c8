/*
 * Wires a Client to a FakeTransport that both pointers share, so replies scripted later still
 * reach a client already handed out.
 */
#include "lib/http/fake_client.h"

#include <utility>

namespace quarn::lib::http {

FakeClient::FakeClient() : fake(std::make_shared<FakeTransport>()) {
  auto c = std::make_shared<Client>();
  c->transport = fake;
  client = std::move(c);
}

FakeClient::FakeClient(FakeTransport::Handler handler) : FakeClient() {
  fake->SetHandler(std::move(handler));
}

void FakeClient::Queue(const std::string& url, int status, std::string body) {
  fake->Queue(url, {status, {}, std::move(body), {}});
}

ClientPtr AnsweringClient(FakeTransport::Handler handler) {
  // The FakeClient dies here; the returned client's own pointer keeps the transport alive.
  return FakeClient(std::move(handler)).client;
}

}  // namespace quarn::lib::http
