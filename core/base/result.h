/*
 * Result keeps either a value or an error, and Err marks which of the two a return statement
 * means. A function returns a plain value or make_err(...); its caller tests ok() before reading
 * either side, or lets QM_TRY and QM_TRY_ASSIGN return the error onward. The void form has no
 * value to hold, so it keeps a flag beside the error.
 */
#pragma once
// A value or an error, returned instead of thrown across module boundaries.
#include <type_traits>
#include <utility>
#include <variant>

namespace qm {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
  // The error's type is deduced exactly, so a bare string literal would give Err<const char*>,
  // which doesn't convert to the Err<std::string> that a Result with string errors takes.
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Built by index, not by type, so T and E may be the same, as in Result<std::string,
  // std::string>.
  Result(Err<E> err) : v_(std::in_place_index<1>, std::move(err.error)) {}
  // Lets a return statement give anything T can be built from. Result itself and T are excluded so
  // that copies, moves and exact values go to their own constructors.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the side that isn't held throws std::bad_variant_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Err<E> err) : err_(std::move(err.error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Unlike the general form, this doesn't throw on success: it gives the default-constructed
  // error.
  E& error() & { return err_; }
  const E& error() const& { return err_; }
  E&& error() && { return std::move(err_); }

 private:
  E err_{};
  bool failed_ = false;
};

}  // namespace qm

// Propagates the error of an expression returning a Result; yields nothing.
#define QM_TRY(expr)                                          \
  do {                                                        \
    auto&& qm_try_r_ = (expr);                                \
    if (!qm_try_r_.ok()) return ::qm::make_err(std::move(qm_try_r_).error()); \
  } while (0)

// The extra step makes __LINE__ expand before ## pastes it, giving each source line its own
// temporary's name.
#define QM_CONCAT_INNER(a, b) a##b
#define QM_CONCAT(a, b) QM_CONCAT_INNER(a, b)
// Declares `decl` from the value of a Result-returning expression, or propagates its error.
#define QM_TRY_ASSIGN(decl, expr) QM_TRY_ASSIGN_IMPL(QM_CONCAT(qm_try_v_, __LINE__), decl, expr)
// Expands to several statements so that `decl` stays in the caller's scope; it therefore can't be
// the unbraced body of an `if`.
#define QM_TRY_ASSIGN_IMPL(tmp, decl, expr)                         \
  auto tmp = (expr);                                                \
  if (!tmp.ok()) return ::qm::make_err(std::move(tmp).error());     \
  decl = std::move(tmp).value()
