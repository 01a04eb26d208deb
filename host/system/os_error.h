#pragma once
// Operating-system errors as the program reports them: the system's message, then
// " (os error N)". Any thread.

#include <string>
#include <system_error>

namespace quillet {

inline std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

inline std::string os_error_text(int code) { return os_error_text(std::error_code(code, std::system_category())); }

}  // namespace quillet
