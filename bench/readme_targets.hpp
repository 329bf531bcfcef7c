// The speed targets of CONTRIBUTING.md's "Benchmarks" table that core_bench
// measures, with the benchmark behind each. The row names are the guide's,
// byte for byte; when the guide's table changes, this one changes with it.
#pragma once

#include "verdict.hpp"

namespace vintrale::bench {

inline constexpr double kGB = 1e9;

inline constexpr Target kReadmeTargets[] = {
    // The whole 10 MiB CR LF link list; ExtractHotPieces is a what-if, not
    // the receiver's path.
    {"extraction, ASCII link lists", "ExtractLinks/ascii", 2 * kGB, "ReferenceMemcpy/ascii",
     "memcpy", 0.25},
    {"extraction, mixed text", "ExtractLinks/mixed", 1.5 * kGB, "", "", 0},
    // A post's 10 MiB form body to its links, on warm memory: the receiver's
    // heap keeps its pages while posts keep coming (platform/memory.hpp).
    {"form decoding + extraction", "BM_FormValueThenExtract", 3 * kGB, "", "", 0},
    // Base64 to plain text, without the key script and the extraction that
    // BM_DecryptURLs adds; bytes counted are the Base64 text's.
    {"Base64 decoding + AES-128-CBC", "BM_DecryptBase64ThenAES", 2 * kGB, "BM_DecryptRefEVP",
     "EVP AES", 0.9},
};

}  // namespace vintrale::bench
