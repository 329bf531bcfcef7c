// A reporter that passes every report on to the display reporter it wraps
// (so --benchmark_format, --benchmark_color and the rest keep working) and
// keeps, for each benchmark that ran, the figures a verdict needs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "figure.hpp"

namespace vintrale::bench {

class FigureCollector final : public benchmark::BenchmarkReporter {
 public:
  // `display` must outlive the collector.
  explicit FigureCollector(benchmark::BenchmarkReporter& display);

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  // False until benchmarks were run: not with --benchmark_list_tests, nor
  // when the filter matched none.
  bool ran() const { return ran_; }
  const Figures& figures() const { return figures_; }
  // Whether the display reporter writes the console's table. A verdict
  // belongs beside that; beside JSON or CSV it would make them unreadable.
  bool console() const { return console_; }
  // Whether the library's header for this run said that the library was
  // built as DEBUG.
  bool debug_library() const { return debug_library_; }

 private:
  benchmark::BenchmarkReporter& display_;
  bool console_;
  bool ran_ = false;
  bool debug_library_ = false;
  Figures figures_;
  std::map<std::string, bool> median_kept_;
};

}  // namespace vintrale::bench
