// UTF-8 to UTF-16, as a Windows console takes text.
//
// appendUTF16 decodes with the strict UTF-8 decoder: every well-formed
// character becomes one UTF-16 unit, or a surrogate pair above U+FFFF, and
// every byte outside a well-formed sequence becomes one U+FFFD, so the
// result never holds a lone surrogate and a bad byte never takes its
// neighbours with it. Pure and portable; nothing here calls the system.
#pragma once

#include <string>
#include <string_view>

namespace vintrale::platform {

// Appends the UTF-16 form of `text` to `out`, keeping what `out` held.
void appendUTF16(std::string_view text, std::u16string& out);

}  // namespace vintrale::platform
