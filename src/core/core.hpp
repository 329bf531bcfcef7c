// Link decoding: turning posted text into a link list, and an encrypted
// payload with its key script into that text. Knows nothing of HTTP.
//
// Both operations keep no state and are safe to call from many threads.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/link_list.hpp"

namespace vintrale::core {

// The lines of `s` that are absolute links with a host, trimmed of Unicode
// white space, cleared of unprintable characters (invalid UTF-8 bytes become
// U+FFFD), in input order. Never fails: no valid link gives an empty list.
LinkList ExtractURLsFromString(std::string_view s);

// Finds the AES-128 key in the key script `jk`, decodes the Base64 payload
// `crypted`, decrypts it in CBC mode with the key as IV and returns the links
// of the plain text. Errors, in the order the steps run:
//   "no key found for jk: <jk>"
//   "illegal base64 data at input byte <n>"
//   "ciphertext has invalid length"
//   "aes-128-cbc decryption failed" (the cipher could not be set up or run)
// A wrong key is not an error; it yields (as a rule) an empty list.
Result<LinkList> DecryptURLs(std::string_view jk, std::string_view crypted);

}  // namespace vintrale::core
