// A scripted RoundTripper for tests of code that speaks HTTP.
//
// Replies are looked up by the request URL as printed by URL::String()
// (without the fragment): first the one-shot replies queued for that URL, in
// order, then the standing reply set with On, then the fallback handler. A
// request with no reply fails with "fake transport: no reply for URL". A
// request whose Context has ended fails with that Context's error. Every
// request is recorded (a copy, after the context check) in arrival order.
// Safe for use from many threads at once.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/http/http.h"

namespace quarn::lib::http {

class FakeTransport : public RoundTripper {
 public:
  struct Reply {
    int status = 200;
    Header header;
    std::string body;
    Error err;  // when set, RoundTrip fails with it
  };
  using Handler = std::function<Result<Response>(const Request&)>;

  // The reply for every request to url (replacing an earlier one).
  void On(std::string url, Reply reply);
  // Shorthand: status 200 with the given body and Content-Type.
  void OnText(std::string url, std::string body, std::string content_type = "text/plain");
  // A reply used once, before any standing reply for url.
  void Queue(std::string url, Reply reply);
  // Called for requests without a scripted reply.
  void SetHandler(Handler h);

  // The requests seen so far, oldest first.
  std::vector<Request> Requests() const;
  size_t RequestCount() const;
  void ClearRequests();

  Result<Response> RoundTrip(const Request& req) override;

  // A response of the given reply for req (what RoundTrip returns).
  static Response MakeResponse(const Request& req, const Reply& reply);

 private:
  mutable std::mutex mu_;
  std::map<std::string, Reply, std::less<>> standing_;
  std::map<std::string, std::deque<Reply>, std::less<>> queued_;
  Handler handler_;
  std::vector<Request> seen_;
};

}  // namespace quarn::lib::http
