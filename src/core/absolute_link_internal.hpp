// The parts of the link test that tests and fuzzers hold side by side, and
// the rule after rule checks that the bit-mask judging (mask_judge.hpp)
// falls back on; the rest of the program uses absolute_link.hpp. All are
// defined in absolute_link.cpp.
#pragma once

#include <span>
#include <string_view>

#include "core/absolute_link.hpp"

namespace vintrale::core {

// The same test, rule after rule on the whole text, without the bit-mask
// shortcuts of isAbsoluteLink; it takes over when a scheme or authority is
// too long for those. Exposed so that tests can hold the two side by side.
bool isAbsoluteLinkBytewise(std::string_view text);
// The rule after rule checks of a host (after the last '@' of the
// authority, port included) and of a userinfo (before it).
bool hostValid(std::string_view host);
bool userinfoValid(std::string_view userinfo);

// isAbsoluteLink with the SSE2 form of the byte masks; isAbsoluteLink
// itself takes the AVX2 form where the processor has it.
bool isAbsoluteLinkSSE2(std::string_view text);

// judgePlainLines with each form of the byte masks, which it picks between
// by the processor. The AVX2 one is the SSE2 one where AVX2 is missing.
PlainLines judgePlainLinesSSE2(std::string_view rest, std::span<KeptLine> kept, char* copies);
PlainLines judgePlainLinesAVX2(std::string_view rest, std::span<KeptLine> kept, char* copies);

}  // namespace vintrale::core
