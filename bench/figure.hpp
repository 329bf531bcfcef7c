// What one benchmark of a run measured, as the verdict reads it.
#pragma once

#include <map>
#include <string>

namespace vintrale::bench {

// With --benchmark_repetitions, the median's figures.
struct Figure {
  std::string error;                   // why the benchmark gave no figure; "" when it did
  double bytes_per_second = 0;         // its bytes_per_second counter, per CPU second
  double cpu_seconds_per_payload = 0;  // CPU time of one iteration
};

// Keyed by the benchmark's name as --benchmark_filter matches it
// ("ExtractLinks/ascii"), without an aggregate's suffix.
using Figures = std::map<std::string, Figure>;

}  // namespace vintrale::bench
