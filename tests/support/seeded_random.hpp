// Test and benchmark support: a small pseudo-random generator whose numbers
// depend on its seed alone, on every system and standard library, so that
// each run of a test draws the same cases and each run of a benchmark
// measures the same bytes. Not for anything that needs good randomness.
#pragma once

#include <cstdint>

namespace seeded_random {

// A 64-bit linear congruential generator (Knuth's MMIX constants), read
// from its high bits.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}

  // A number from 0 to bound - 1; bound > 0.
  std::uint32_t Below(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_;
};

}  // namespace seeded_random
