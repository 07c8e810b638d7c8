#include "httpx/redact.h"

#include <algorithm>
#include <array>
#include <set>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/url/url.h"

namespace quarn::httpx {

namespace base = lib::base;

namespace {

constexpr std::string_view kMark = "[redacted]";

// Stands for an error whose message held a secret: the text is redacted and
// identity tests answer as the original would. The original is not reachable
// through it.
class RedactedError : public ErrorImpl {
 public:
  RedactedError(std::string msg, ::quarn::Error err) : msg_(std::move(msg)), err_(std::move(err)) {}
  std::string Message() const override { return msg_; }
  bool Is(const ::quarn::Error& target) const override { return base::Is(err_, target); }

 private:
  std::string msg_;
  ::quarn::Error err_;
};

}  // namespace

struct Redactor::Impl {
  std::vector<std::string> forms;
  std::array<std::vector<size_t>, 256> by_first;  // form indices in sorted order
  size_t longest = 0;

  // The index of the first form that begins at text[pos], or -1.
  long MatchAt(std::string_view text, size_t pos) const {
    for (size_t i : by_first[static_cast<unsigned char>(text[pos])]) {
      const std::string& f = forms[i];
      if (text.size() - pos >= f.size() && text.compare(pos, f.size(), f) == 0)
        return static_cast<long>(i);
    }
    return -1;
  }
};

std::vector<std::string> ValueForms(std::string_view value) {
  std::string t(base::TrimSpace(value));
  std::string quoted = base::Quote(t);
  return {std::string(value), t, lib::url::QueryEscape(t), lib::url::PathEscape(t),
          quoted.substr(1, quoted.size() - 2)};
}

Redactor NewValueRedactor(const std::vector<std::string>& values) {
  std::set<std::string> seen;
  auto impl = std::make_shared<Redactor::Impl>();
  for (const auto& v : values) {
    // A blank value (say a header of spaces) is no secret: its forms would
    // hide every run of blanks in a text.
    if (base::TrimSpace(v).empty()) continue;
    for (auto& f : ValueForms(v))
      if (!f.empty() && seen.insert(f).second) impl->forms.push_back(std::move(f));
  }
  if (impl->forms.empty()) return Redactor();
  std::sort(impl->forms.begin(), impl->forms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  for (size_t i = 0; i < impl->forms.size(); ++i) {
    impl->by_first[static_cast<unsigned char>(impl->forms[i][0])].push_back(i);
    impl->longest = std::max(impl->longest, impl->forms[i].size());
  }
  Redactor r;
  r.impl_ = std::move(impl);
  return r;
}

Redactor NewRedactor(const HTTPHeaders& headers) {
  auto parsed = ParseOriginHeaders(headers);
  if (!parsed) return Redactor();
  std::vector<std::string> values;
  for (const auto& [origin, hdrs] : *parsed)
    for (const auto& [name, value] : hdrs) values.push_back(value);
  return NewValueRedactor(values);
}

const std::vector<std::string>& Redactor::Forms() const {
  static const std::vector<std::string> none;
  return impl_ ? impl_->forms : none;
}

std::string Redactor::String(std::string_view text) const {
  if (!impl_) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    long m = impl_->MatchAt(text, pos);
    if (m >= 0) {
      out += kMark;
      pos += impl_->forms[static_cast<size_t>(m)].size();
    } else {
      out += text[pos++];
    }
  }
  return out;
}

::quarn::Error Redactor::Error(const ::quarn::Error& err) const {
  if (!err || !impl_) return err;
  std::string msg = err.Message();
  std::string red = String(msg);
  if (red == msg) return err;
  return base::MakeError<RedactedError>(std::move(red), err);
}

std::string Redactor::Excerpt(lib::http::Body& body, size_t n) const {
  size_t window = n + (impl_ ? impl_->longest : 0);
  // Read one byte past the window to learn whether the body goes on; a read
  // error ends the excerpt with what came before it.
  std::string data;
  char buf[4096];
  while (data.size() <= window) {
    auto r = body.Read(buf, std::min(sizeof buf, window + 1 - data.size()));
    if (!r || *r == 0) break;
    data.append(buf, *r);
  }
  bool cut = data.size() > window;
  if (cut) data.resize(window);
  std::string text = String(data);
  if (cut && impl_) {
    size_t drop = 0;
    for (const auto& f : impl_->forms) {
      size_t max = std::min(f.size() - 1, text.size());
      for (size_t k = max; k > drop; --k) {
        if (text.compare(text.size() - k, k, f, 0, k) == 0) {
          drop = k;
          break;
        }
      }
    }
    text.resize(text.size() - drop);
  }
  if (text.size() > n) text.resize(n);
  return text;
}

std::string TransportReason(const ::quarn::lib::base::Error& err) {
  if (const auto* u = lib::base::As<lib::url::URLError>(err)) return u->Err().Message();
  return err.Message();
}

}  // namespace quarn::httpx
