// The verdict of a run against the README's speed targets: for each target
// the figure measured, the minimum, the ratio to its reference where it asks
// one, and "met", "not met", "not run" (its benchmark or reference left out
// by --benchmark_filter) or "error" (the benchmark reported one).
#pragma once

#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "figure_collector.hpp"

namespace vintrale::bench {

struct Target {
  std::string_view row;              // as the README's table names it
  std::string_view benchmark;        // the benchmark whose figure it is
  double min_bytes_per_second;       // per CPU second of the benchmark's one thread
  std::string_view reference;        // "" when the target asks no ratio
  std::string_view reference_label;  // what the verdict calls the reference
  double min_ratio;                  // at least this fraction of the reference's speed
};

// The reference of a target processes the same payload per iteration as its
// benchmark, in bytes it may count otherwise (EVP decrypts 3 bytes of
// ciphertext for every 4 of Base64 decoded). So a ratio compares the CPU time
// each takes for the payload, and the reference's speed is shown over the
// target's own bytes. `machine` names the processor and its logical CPUs.
void PrintVerdict(std::ostream& out, std::span<const Target> targets,
                  const std::map<std::string, Figure>& figures, std::string_view machine,
                  bool debug_library);

}  // namespace vintrale::bench
