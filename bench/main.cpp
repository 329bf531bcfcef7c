// The benchmarks run with the receiver's allocator settings, so that their
// figures are those of the receiver's own calls. Every run names the
// processor it ran on (from /proc/cpuinfo where there is one), so that
// figures from different machines are never read side by side.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <string_view>

#include "platform/memory.hpp"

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
  if (const std::string model = ProcessorModel(); !model.empty()) {
    benchmark::AddCustomContext("processor", model);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
