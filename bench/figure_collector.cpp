/*
 * Passes each report to the display reporter first, then boils the runs down to one figure per
 * benchmark name, preferring the median aggregate to single repetitions.
 */
#include "figure_collector.hpp"

#include <sstream>
#include <string_view>

namespace vintrale::bench {

namespace {

// What the library's header says when the library was compiled without
// NDEBUG (BenchmarkReporter::PrintBasicContext prints it, and nothing else
// does).
constexpr std::string_view kDebugLibraryWarning = "Library was built as DEBUG";

}  // namespace

FigureCollector::FigureCollector(benchmark::BenchmarkReporter& display)
    : display_(display), console_(dynamic_cast<benchmark::ConsoleReporter*>(&display) != nullptr) {
  // Copied once, here: a stream set on the display later is not followed.
  SetOutputStream(&display.GetOutputStream());
  SetErrorStream(&display.GetErrorStream());
}

bool FigureCollector::ReportContext(const Context& context) {
  ran_ = true;
  // This copy is only searched; the visible header comes from display_ below.
  std::ostringstream header;
  PrintBasicContext(&header, context);
  debug_library_ = header.str().find(kDebugLibraryWarning) != std::string::npos;
  return display_.ReportContext(context);
}

void FigureCollector::ReportRuns(const std::vector<Run>& runs) {
  display_.ReportRuns(runs);
  for (const Run& run : runs) {
    const std::string name = run.run_name.str();
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // The repetitions come first, their aggregates after them.
    if (run.run_type == Run::RT_Aggregate && !median) continue;
    // A name not seen before reads as false, so plain runs pass and the last one wins, until a
    // median is kept.
    if (!median && median_kept_[name]) continue;
    median_kept_[name] = median;

    Figure figure;
    if (run.error_occurred) {
      // An empty message is replaced, since an empty error means success.
      figure.error = run.error_message.empty() ? "failed" : run.error_message;
    } else if (auto bytes = run.counters.find("bytes_per_second"); bytes == run.counters.end()) {
      figure.error = "counts no bytes";
    } else {
      figure.bytes_per_second = bytes->second.value;
      // Per iteration, in the run's unit: 12 ms / 1000 gives 0.012 s.
      figure.cpu_seconds_per_payload =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    figures_[name] = figure;
  }
}

void FigureCollector::Finalize() { display_.Finalize(); }

}  // namespace vintrale::bench
