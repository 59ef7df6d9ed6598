// Errors as values. An Error carries one English sentence addressed to the
// assistant; an empty Error means success. An Error made with `wrap` keeps its
// cause, so a few well-known errors (sentinels) stay recognisable by identity
// however often they are wrapped.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pallix {

class [[nodiscard]] Error {
 public:
  Error() = default;  // success
  explicit Error(std::string message)
      : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

  // An error whose sentence is `message` and whose identity chain holds
  // `cause` (the %w of a format string: the caller writes the cause's
  // sentence into `message` itself).
  static Error wrap(std::string message, const Error& cause) {
    Error e;
    e.node_ = std::make_shared<const Node>(Node{std::move(message), cause.node_});
    return e;
  }

  bool ok() const { return node_ == nullptr; }
  // True when failed, as std::error_code is: `if (Error e = f()) return e;`.
  explicit operator bool() const { return node_ != nullptr; }
  const std::string& message() const {
    static const std::string empty;
    return node_ ? node_->message : empty;
  }

  // True when `target` is this error or one it wraps (compared by identity,
  // not by sentence).
  bool is(const Error& target) const {
    if (!target.node_) return !node_;
    for (const Node* n = node_.get(); n; n = n->cause.get())
      if (n == target.node_.get()) return true;
    return false;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  std::shared_ptr<const Node> node_;
};

namespace detail {
// A Result made from a success would be neither a value nor a failure (ok()
// true, value() empty): a fault of the caller, stopped where it happens, in
// every build.
[[noreturn]] inline void refuseEmptyError() {
  std::fputs(
      "pallix: a Result was made from an Error that holds no failure "
      "(a Result holds a value or a failure)\n",
      stderr);
  std::abort();
}

// A failed Result holds no value: reading one is a fault of the caller, stopped
// with the failure's sentence, in every build.
[[noreturn]] inline void refuseFailedRead(const Error& error) {
  std::fprintf(stderr, "pallix: the value of a failed Result was read: %s\n",
               error.message().c_str());
  std::abort();
}
}  // namespace detail

// A value or the Error that kept it from being made.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // `error` must hold a failure.
  Result(Error error) : error_(std::move(error)) {  // NOLINT
    if (error_.ok()) detail::refuseEmptyError();
  }
  Result(const char*) = delete;  // say Error("...") so a sentence is never taken for a value

  bool ok() const { return error_.ok(); }
  const Error& error() const { return error_; }
  // Each read of the value stops the program when the Result failed.
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }
  T& operator*() & { return checked(); }
  const T& operator*() const& { return checked(); }

 private:
  T& checked() {
    if (!value_) detail::refuseFailedRead(error_);
    return *value_;
  }
  const T& checked() const {
    if (!value_) detail::refuseFailedRead(error_);
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace pallix
