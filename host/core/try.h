// TRY for std::expected: evaluates an expression that yields a std::expected; on an error, returns
// that error from the enclosing function, otherwise the expression's value (nothing for
// std::expected<void, E>). The enclosing function must return a std::expected whose error type
// the expression's error converts to. Any thread.
//
// Written as a statement expression, which g++ and clang, the compilers this program builds with,
// both accept; inside a lambda, the lambda returns.
#pragma once

#include <expected>
#include <utility>

#define TRY(...)                                                                      \
  __extension__({                                                                     \
    auto&& quillet_try_result_ = (__VA_ARGS__);                                       \
    if (!quillet_try_result_) return std::unexpected(std::move(quillet_try_result_).error()); \
    std::move(quillet_try_result_).value();                                           \
  })
