/*
 * Answers requests from replies held in memory and records what was asked. The setters and
 * RoundTrip share the reply maps, the handler and the request log under one mutex; RoundTrip picks
 * a reply there and has MakeResponse turn it into a Response.
 */
#include "lib/http/fake_transport.h"

namespace quarn::lib::http {

namespace {

// Only the request's URL passes through here: a url given to On or Queue is used as it stands, so
// it must already read as String() prints it.
std::string KeyOf(const url::URL& u) {
  url::URL k = u;
  k.fragment.clear();
  k.raw_fragment.clear();
  return k.String();
}

}  // namespace

void FakeTransport::On(std::string url, Reply reply) {
  std::lock_guard lock(mu_);
  standing_[std::move(url)] = std::move(reply);
}

void FakeTransport::OnText(std::string url, std::string body, std::string content_type) {
  Reply r;
  r.body = std::move(body);
  r.header.Set("Content-Type", std::move(content_type));
  On(std::move(url), std::move(r));
}

void FakeTransport::Queue(std::string url, Reply reply) {
  std::lock_guard lock(mu_);
  queued_[std::move(url)].push_back(std::move(reply));
}

void FakeTransport::SetHandler(Handler h) {
  std::lock_guard lock(mu_);
  handler_ = std::move(h);
}

std::vector<Request> FakeTransport::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

size_t FakeTransport::RequestCount() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

void FakeTransport::ClearRequests() {
  std::lock_guard lock(mu_);
  seen_.clear();
}

Response FakeTransport::MakeResponse(const Request& req, const Reply& reply) {
  Response resp;
  resp.status_code = reply.status;
  resp.status = std::to_string(reply.status);
  resp.header = reply.header;
  resp.content_length = static_cast<int64_t>(reply.body.size());
  resp.body = StringBody(reply.body);
  resp.request = std::make_shared<const Request>(req);
  return resp;
}

Result<Response> FakeTransport::RoundTrip(const Request& req) {
  if (Error e = req.ctx.Err()) return Fail(e);
  std::string key = KeyOf(req.url);
  // The choice is copied out under the lock and acted on after it is released, so a handler may
  // call back into this transport without deadlock.
  Handler h;
  std::optional<Reply> reply;
  {
    std::lock_guard lock(mu_);
    seen_.push_back(req);
    // A queue that has run dry stays in the map, hence the check for empty.
    if (auto q = queued_.find(key); q != queued_.end() && !q->second.empty()) {
      reply = std::move(q->second.front());
      q->second.pop_front();
    } else if (auto s = standing_.find(key); s != standing_.end()) {
      reply = s->second;
    } else {
      h = handler_;
    }
  }
  if (reply) {
    if (reply->err) return Fail(reply->err);
    return MakeResponse(req, *reply);
  }
  if (h) return h(req);
  return Fail(Errorf("fake transport: no reply for %s", key));
}

}  // namespace quarn::lib::http
