// Error values.
//
// An Error is an immutable, shared handle to an error description: a message,
// the errors it wraps (none, one or several) and, for error types that need
// it, a custom identity test. A default-constructed Error is "no error".
// Errors compare by identity: two handles are equal when they point at the
// same value, which is how sentinel values such as ErrNotFound are tested.
// Error values are safe to share between threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::lib::base {

class Error;

// The description behind an Error. Subclass it for errors that carry data
// (an HTTP status, a type mismatch) and find them again with As<T>.
class ErrorImpl {
 public:
  virtual ~ErrorImpl() = default;
  virtual std::string Message() const = 0;
  // The wrapped errors, in order.
  virtual std::vector<Error> Unwrap() const;
  // An extra identity test: true when this error counts as `target`.
  virtual bool Is(const Error& target) const;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorImpl> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  // The error's text; "<nil>" for no error.
  std::string Message() const;
  std::vector<Error> Unwrap() const;
  const ErrorImpl* get() const { return impl_.get(); }

  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const ErrorImpl> impl_;
};

// A value or the Error that stopped it. It is std::expected in all but its
// name, marked [[nodiscard]] so that an ignored failure is a warning.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
  Result() = default;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

// A plain error with a fixed message.
Error NewError(std::string message);

// An error with the given message that wraps `causes` (what %w produces).
Error WrapError(std::string message, std::vector<Error> causes);

// Makes an Error of a custom ErrorImpl subclass.
template <class T, class... A>
Error MakeError(A&&... args) {
  return Error(std::make_shared<const T>(std::forward<A>(args)...));
}

// True when err or any error it wraps is target, or says it is.
bool Is(const Error& err, const Error& target);

// The first error in err's chain of type T, or null.
template <class T>
const T* As(const Error& err);

// Joins errors, dropping the empty ones; their texts are separated by "\n".
// Joining nothing gives no error.
Error Join(std::vector<Error> errs);

// Shorthand for returning a failure from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

namespace detail {
// Walks the chain depth-first, pre-order, without recursion, until visit
// returns true; returns whether it did.
bool WalkChain(const Error& err, bool (*visit)(const Error&, void*), void* state);
}  // namespace detail

template <class T>
const T* As(const Error& err) {
  const T* found = nullptr;
  detail::WalkChain(
      err,
      [](const Error& e, void* state) {
        auto* out = static_cast<const T**>(state);
        *out = dynamic_cast<const T*>(e.get());
        return *out != nullptr;
      },
      &found);
  return found;
}

}  // namespace quarn::lib::base

namespace quarn {
using lib::base::Error;
using lib::base::ErrorImpl;
using lib::base::Fail;
using lib::base::Result;
}  // namespace quarn
