// Hiding configured secrets in texts that leave the program.
//
// A Redactor replaces every occurrence of a secret by "[redacted]" in error
// messages, probe details and excerpts of error bodies. Each secret is known
// in five forms: as configured, trimmed of white space, query-escaped,
// path-escaped and as written inside a quoted string literal. A
// default-constructed Redactor is "none": every operation then returns its
// input. Redactors never change after construction and may be shared
// between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpx/origin.h"
#include "lib/base/error.h"
#include "lib/http/http.h"

namespace quarn::httpx {

class Redactor {
 public:
  Redactor() = default;  // none

  explicit operator bool() const { return impl_ != nullptr; }

  // The text with every form of every secret replaced by "[redacted]".
  std::string String(std::string_view text) const;
  // The input when it is no error, when there is no Redactor or when its
  // message holds no secret; otherwise an error whose text is redacted and
  // which identity tests (Is) still take for the input.
  ::quarn::lib::base::Error Error(const ::quarn::lib::base::Error& err) const;
  // A redacted excerpt of at most n bytes read from body; no part of a
  // secret that the excerpt's end cuts is left in it.
  std::string Excerpt(lib::http::Body& body, size_t n) const;

  // Every form, longest first, equal lengths in byte order.
  const std::vector<std::string>& Forms() const;

  struct Impl;

 private:
  friend Redactor NewValueRedactor(const std::vector<std::string>& values);
  std::shared_ptr<const Impl> impl_;
};

// A Redactor of every header value of a valid http_headers map; none for an
// invalid or empty one.
Redactor NewRedactor(const HTTPHeaders& headers);
// A Redactor of the given secrets; blank values (empty after trimming) are
// no secrets and are skipped. None when no non-empty form results.
Redactor NewValueRedactor(const std::vector<std::string>& values);

// The reason a request could not be sent, as the transport gave it (curl's
// error text, say), without the operation and address that the HTTP client
// puts before it, since an address may carry a key; the error's own text
// when it names no address. Still to be passed through a Redactor.
std::string TransportReason(const ::quarn::lib::base::Error& err);

// The five forms of one secret value (empty ones included).
std::vector<std::string> ValueForms(std::string_view value);

}  // namespace quarn::httpx
