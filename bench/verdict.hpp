// The verdict of a run against the speed targets of CONTRIBUTING.md: for each target
// the figure measured, the minimum, the ratio to its reference where it asks
// one, and "met", "not met", "not run" (its benchmark or reference left out
// by --benchmark_filter) or "error" (the benchmark reported one).
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "figure.hpp"

namespace vintrale::bench {

struct Target {
  std::string_view row;              // as CONTRIBUTING.md's table names it
  std::string_view benchmark;        // the benchmark whose figure it is
  double min_bytes_per_second;       // per CPU second of the benchmark's one thread
  std::string_view reference;        // "" when the target asks no ratio
  std::string_view reference_label;  // what the verdict calls the reference
  double min_ratio;                  // at least this fraction of the reference's speed
};

// A target's reference processes the same payload per iteration as its
// benchmark, in bytes it may count otherwise (EVP decrypts 3 bytes of
// ciphertext for every 4 of Base64 decoded). So a ratio is the reference's CPU
// time for the payload over the benchmark's, and the reference's speed is
// given over the benchmark's bytes.
struct Judgement {
  std::string_view verdict;  // "met", "not met", "not run" or "error"
  const Figure* figure = nullptr;
  const Figure* reference = nullptr;
  std::optional<double> ratio;
  double reference_bytes_per_second = 0;  // over the benchmark's bytes, with `ratio`
};

Judgement Judge(const Target& target, const Figures& figures);

// The verdict table and what it needs to be read, ending with a line that
// says the exit status does not depend on it. `machine` names the processor
// and its logical CPUs; `debug_library` adds what the library's DEBUG
// warning means for these figures.
void PrintVerdict(std::ostream& out, std::span<const Target> targets, const Figures& figures,
                  std::string_view machine, bool debug_library);

}  // namespace vintrale::bench
