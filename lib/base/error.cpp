/*
 * Builds plain, wrapped and joined errors and searches the tree they form. Callers hold the
 * private types through Error handles and reach nested causes through Unwrap. Is passes its target
 * through WalkChain as an untyped pointer, the same route that As takes.
 */
#include "lib/base/error.h"

namespace quarn::lib::base {

// These defaults describe an error with no causes and no identity beyond its own address, which is
// what PlainError relies on.
std::vector<Error> ErrorImpl::Unwrap() const { return {}; }
bool ErrorImpl::Is(const Error&) const { return false; }

std::string Error::Message() const { return impl_ ? impl_->Message() : std::string("<nil>"); }

std::vector<Error> Error::Unwrap() const { return impl_ ? impl_->Unwrap() : std::vector<Error>{}; }

namespace {

class PlainError final : public ErrorImpl {
 public:
  explicit PlainError(std::string m) : msg_(std::move(m)) {}
  std::string Message() const override { return msg_; }

 private:
  std::string msg_;
};

class WrappedError final : public ErrorImpl {
 public:
  WrappedError(std::string m, std::vector<Error> causes)
      : msg_(std::move(m)), causes_(std::move(causes)) {}
  std::string Message() const override { return msg_; }
  std::vector<Error> Unwrap() const override { return causes_; }

 private:
  std::string msg_;
  std::vector<Error> causes_;
};

class JoinedError final : public ErrorImpl {
 public:
  explicit JoinedError(std::vector<Error> errs) : errs_(std::move(errs)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errs_.size(); ++i) {
      if (i) out += '\n';
      out += errs_[i].Message();
    }
    return out;
  }
  std::vector<Error> Unwrap() const override { return errs_; }

 private:
  std::vector<Error> errs_;
};

}  // namespace

Error NewError(std::string message) { return MakeError<PlainError>(std::move(message)); }

Error WrapError(std::string message, std::vector<Error> causes) {
  // Empty causes go first, so a wrapped error has at least one real cause.
  std::erase_if(causes, [](const Error& e) { return !e; });
  if (causes.empty()) return NewError(std::move(message));
  return MakeError<WrappedError>(std::move(message), std::move(causes));
}

namespace detail {

bool WalkChain(const Error& err, bool (*visit)(const Error&, void*), void* state) {
  std::vector<Error> stack{err};
  while (!stack.empty()) {
    Error e = std::move(stack.back());
    stack.pop_back();
    if (!e) continue;
    if (visit(e, state)) return true;
    auto kids = e.Unwrap();
    // Pushed in reverse so that the first cause is popped next. For a join of a and b where a
    // wraps c, the visits run join, a, c, b.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(std::move(*it));
  }
  return false;
}

}  // namespace detail

bool Is(const Error& err, const Error& target) {
  // If either side is no error, the two match only when both are. Past this line the visitor can
  // rely on a real target.
  if (!err || !target) return err == target;
  Error t = target;
  return detail::WalkChain(
      err, [](const Error& e, void* state) {
        const Error& want = *static_cast<const Error*>(state);
        return e == want || e.get()->Is(want);
      },
      &t);
}

Error Join(std::vector<Error> errs) {
  std::erase_if(errs, [](const Error& e) { return !e; });
  if (errs.empty()) return Error();
  // A single remaining error is still put in a join, so the result is a new value that == tells
  // apart from it, though Is finds it.
  return MakeError<JoinedError>(std::move(errs));
}

}  // namespace quarn::lib::base
