// The benchmarks run with the receiver's allocator settings, so that their
// figures are those of the receiver's own calls. Every run names the
// processor it ran on (from /proc/cpuinfo where there is one), so that
// figures from different machines are never read side by side, and ends,
// after the library's table, with the verdict against CONTRIBUTING.md's targets
// (bench/readme_targets.hpp). The verdict does not change the exit status.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "figure_collector.hpp"
#include "platform/memory.hpp"
#include "readme_targets.hpp"
#include "verdict.hpp"

namespace {

// "model name (family F, model M)" of the first processor, or "" where the
// system has no /proc/cpuinfo.
std::string ProcessorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string name;
  std::string family;
  std::string model;
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view key = std::string_view(line).substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    if (key == "model name") name = value;
    if (key == "cpu family") family = value;
    if (key == "model") model = value;
  }
  if (name.empty()) return {};
  return name + " (family " + family + ", model " + model + ")";
}

}  // namespace

int main(int argc, char** argv) {
  vintrale::platform::TuneAllocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string model = ProcessorModel();
  if (!model.empty()) benchmark::AddCustomContext("processor", model);
  // The library's own reporter for --benchmark_format; it keeps it.
  benchmark::BenchmarkReporter* display = benchmark::CreateDefaultDisplayReporter();
  vintrale::bench::FigureCollector collector(*display);
  benchmark::RunSpecifiedBenchmarks(&collector);
  if (collector.ran()) {
    std::string machine = model.empty() ? std::string("an unnamed processor") : model;
    machine += ", " + std::to_string(benchmark::CPUInfo::Get().num_cpus) + " logical CPUs";
    // Beside JSON or CSV on standard output, the verdict goes to standard error.
    vintrale::bench::PrintVerdict(collector.console() ? collector.GetOutputStream() : std::cerr,
                                  vintrale::bench::kReadmeTargets, collector.figures(), machine,
                                  collector.debug_library());
  }
  benchmark::Shutdown();
  return 0;
}
