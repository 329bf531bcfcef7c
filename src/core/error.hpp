// Error values for the link decoding: every fallible operation returns
// Result<T>, which holds either the value or an Error with a message text.
// Failures are returned, never thrown.
#pragma once

#include <expected>
#include <string>

namespace vintrale::core {

struct Error {
  std::string message;  // lower case, no final period, names the input
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace vintrale::core
