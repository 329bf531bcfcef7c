// The benchmarks run with the receiver's allocator settings, so that their
// figures are those of the receiver's own calls.
#include <benchmark/benchmark.h>

#include "platform/memory.hpp"

int main(int argc, char** argv) {
  vintrale::platform::TuneAllocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
