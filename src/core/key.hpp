// The AES-128 key carried by a key script.
//
// A key script is any text; somewhere in it a return statement of the form
//   return '<32 decimal digits>'
// holds the key. Only the first such statement counts and nothing else in
// the script is read or run.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace vintrale::core {

using AESKey = std::array<std::uint8_t, 16>;

// Finds the leftmost place where `jk` reads exactly: "return", one space, an
// apostrophe, 32 ASCII digits '0'..'9', an apostrophe. The digits are taken
// as 16 pairs, each pair one byte with its first digit as the high half
// ("12" gives 0x12), so every nibble of the key lies in 0..9.
//
// Without such a place fails with "no key found for jk: " followed by the
// whole of `jk`. Runs in time linear in the script's length.
Result<AESKey> convertJKToKey(std::string_view jk);

}  // namespace vintrale::core
