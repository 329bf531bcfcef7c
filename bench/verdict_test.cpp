/*
 * Checks the verdicts, the collector that supplies their figures, and the table of targets. Judge
 * is given hand-made figures, and FigureCollector hand-made library runs, with Recorder standing
 * in for the display, so no result depends on the machine's speed. The last tests hold
 * kReadmeTargets against the guide's text and against the benchmarks linked into this program,
 * whose names are listed without running them.
 */
#include "verdict.hpp"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "figure_collector.hpp"
#include "readme_targets.hpp"

namespace vintrale::bench {
namespace {

constexpr Target kWithRatio = {"with ratio", "Bench", 2e9, "Ref", "ref", 0.8};
constexpr Target kAlone = {"alone", "Bench", 1e9, "", "", 0};

// The empty first member is the error text, which marks the figure as a good one.
Figure Measured(double bytes_per_second, double seconds_per_payload) {
  return Figure{"", bytes_per_second, seconds_per_payload};
}
// The zeros are not used: Judge tests the error text before it compares a speed or divides a time.
Figure Failed() { return Figure{"payload does not decrypt", 0, 0}; }

// An empty `ratio` is an expectation too: Judge must then leave its own unset.
struct JudgeCase {
  const char* name;
  Target target;
  Figures figures;
  std::string_view verdict;
  std::optional<double> ratio;
};

// GoogleTest finds this by its name and signature and prints the case's name in messages, where it
// would otherwise dump the object's bytes.
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class JudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, GivesTheVerdictAndTheRatioOfTimesPerPayload) {
  const JudgeCase& c = GetParam();
  const Judgement judgement = Judge(c.target, c.figures);
  EXPECT_EQ(judgement.verdict, c.verdict);
  // Compared apart from the value, since value_or(0) below would make a missing ratio equal to a
  // ratio of 0.
  EXPECT_EQ(judgement.ratio.has_value(), c.ratio.has_value());
  EXPECT_NEAR(judgement.ratio.value_or(0), c.ratio.value_or(0), 1e-9);
}

// The cases follow Judge's branches. RatioMet passes both tests: 3 GB/s against 2, and 0.00085 /
// 0.001 = 0.85 against 0.8. In ReferenceLeftOut and ReferenceFailed the speed passes, so the
// reference alone decides the verdict. The names become part of the test names, so they must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeTest,
    ::testing::Values(
        JudgeCase{"MinimumMet", kAlone, {{"Bench", Measured(1.2e9, 0.01)}}, "met", {}},
        JudgeCase{"MinimumMissed", kAlone, {{"Bench", Measured(0.9e9, 0.01)}}, "not met", {}},
        JudgeCase{"LeftOut", kAlone, {{"Other", Measured(5e9, 0.01)}}, "not run", {}},
        JudgeCase{"Failed", kAlone, {{"Bench", Failed()}}, "error", {}},
        JudgeCase{"RatioMet",
                  kWithRatio,
                  {{"Bench", Measured(3e9, 0.001)}, {"Ref", Measured(3.5e9, 0.00085)}},
                  "met",
                  0.85},
        // 10 MB in 1.25 ms against 7.5 MB of the same payload in 0.8 ms: by
        // their own bytes 8 GB/s is 0.85x of 9.4 GB/s, per payload 0.64x.
        JudgeCase{"RatioOfTheSamePayloadNotOfOwnBytes",
                  kWithRatio,
                  {{"Bench", Measured(8e9, 0.00125)}, {"Ref", Measured(9.375e9, 0.0008)}},
                  "not met",
                  0.64},
        JudgeCase{"ReferenceLeftOut", kWithRatio, {{"Bench", Measured(3e9, 0.001)}}, "not run", {}},
        // A minimum missed needs no reference to be missed.
        JudgeCase{"ReferenceLeftOutMinimumMissed",
                  kWithRatio,
                  {{"Bench", Measured(1e9, 0.001)}},
                  "not met",
                  {}},
        JudgeCase{"ReferenceFailed",
                  kWithRatio,
                  {{"Bench", Measured(3e9, 0.001)}, {"Ref", Failed()}},
                  "error",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// 8 GB/s for 1.25 ms is 10 MB, and 10 MB in the reference's 0.8 ms is 12.5 GB/s. The 9.375 GB/s of
// the reference's own count would fail here.
TEST(JudgeTest, GivesTheReferenceSpeedOverTheBenchmarksBytes) {
  const Figures figures = {{"Bench", Measured(8e9, 0.00125)}, {"Ref", Measured(9.375e9, 0.0008)}};
  EXPECT_NEAR(Judge(kWithRatio, figures).reference_bytes_per_second, 12.5e9, 1);
}

// ---- the collector -------------------------------------------------------

class Recorder final : public benchmark::BenchmarkReporter {
 public:
  // True lets the library go on; false would tell it to run no benchmarks.
  bool ReportContext(const Context&) override { return true; }
  // Counts runs, not calls, as one call can bring several.
  void ReportRuns(const std::vector<Run>& runs) override { passed_on += runs.size(); }
  std::size_t passed_on = 0;
};

// `cpu_seconds` is the total over all iterations, as the library keeps it, so 0.2 s over 100
// iterations means 0.002 s per payload. The unit is milliseconds, yet the figures are expected in
// seconds.
benchmark::BenchmarkReporter::Run RunOf(const std::string& name, double bytes_per_second,
                                        double cpu_seconds, benchmark::IterationCount iterations) {
  benchmark::BenchmarkReporter::Run run;
  run.run_name.function_name = name;
  run.time_unit = benchmark::kMillisecond;
  run.iterations = iterations;
  run.real_accumulated_time = cpu_seconds;
  run.cpu_accumulated_time = cpu_seconds;
  run.counters["bytes_per_second"] = benchmark::Counter(bytes_per_second);
  return run;
}

// Works on its own copy of the run and leaves the benchmark's name alone, so an aggregate arrives
// under the same name as its repetitions.
benchmark::BenchmarkReporter::Run AggregateOf(benchmark::BenchmarkReporter::Run run,
                                              const char* aggregate) {
  run.run_type = benchmark::BenchmarkReporter::Run::RT_Aggregate;
  run.aggregate_name = aggregate;
  return run;
}

// The speed of 2e9 is shared by the third repetition, the mean and the median, so the time tells
// them apart: 0.3 / 100 = 0.003 belongs to the median alone. The "stddev" run comes after it, so
// keeping whichever run came last would fail.
TEST(FigureCollectorTest, KeepsTheMedianOfRepetitionsAndPassesEveryRunOn) {
  Recorder display;
  FigureCollector collector(display);
  collector.ReportRuns({RunOf("Rep", 1e9, 0.2, 100), RunOf("Rep", 3e9, 0.2, 100),
                        RunOf("Rep", 2e9, 0.2, 100),
                        AggregateOf(RunOf("Rep", 2e9, 0.2, 100), "mean"),
                        AggregateOf(RunOf("Rep", 2e9, 0.3, 100), "median"),
                        AggregateOf(RunOf("Rep", 1e9, 0.1, 100), "stddev")});
  collector.ReportRuns({RunOf("Once", 5e9, 0.2, 100)});
  // Six runs in the first call and one in the second: those that give no figure must reach the
  // display as well.
  EXPECT_EQ(display.passed_on, 7u);

  const Figures& figures = collector.figures();
  ASSERT_EQ(figures.count("Rep"), 1u);
  EXPECT_EQ(figures.at("Rep").bytes_per_second, 2e9);
  EXPECT_NEAR(figures.at("Rep").cpu_seconds_per_payload, 0.003, 1e-12);
  // Without repetitions there is no median, and the single run is the figure.
  ASSERT_EQ(figures.count("Once"), 1u);
  EXPECT_EQ(figures.at("Once").bytes_per_second, 5e9);
  EXPECT_NEAR(figures.at("Once").cpu_seconds_per_payload, 0.002, 1e-12);
}

TEST(FigureCollectorTest, KeepsWhyARunGaveNoFigure) {
  Recorder display;
  FigureCollector collector(display);
  benchmark::BenchmarkReporter::Run failed = RunOf("Failed", 0, 0, 1);
  failed.error_occurred = true;
  failed.error_message = "payload does not decrypt";
  benchmark::BenchmarkReporter::Run uncounted = RunOf("Uncounted", 0, 0.1, 10);
  // Takes away bytes_per_second, so the run succeeds but has no speed to judge. The test asks for
  // some error text, not for its wording.
  uncounted.counters.clear();
  collector.ReportRuns({failed});
  collector.ReportRuns({uncounted});
  EXPECT_EQ(collector.figures().at("Failed").error, "payload does not decrypt");
  EXPECT_FALSE(collector.figures().at("Uncounted").error.empty());
}

// The program's main chooses the verdict's stream by console(), so that JSON output is not mixed
// with the table.
TEST(FigureCollectorTest, TellsTheConsoleFromOtherFormats) {
  benchmark::ConsoleReporter console;
  benchmark::JSONReporter json;
  EXPECT_TRUE(FigureCollector(console).console());
  EXPECT_FALSE(FigureCollector(json).console());
}

// ---- the targets ---------------------------------------------------------

TEST(ReadmeTargetsTest, AreRowsOfTheReadmesTable) {
  std::ifstream file(VINTRALE_README);
  // Stops here if the file cannot be opened, instead of reporting each row as missing.
  ASSERT_TRUE(file) << VINTRALE_README;
  const std::string readme{std::istreambuf_iterator<char>(file), {}};
  for (const Target& target : kReadmeTargets) {
    // The name must fill the first cell of a table row, with one space on either side; a mention
    // in running text, or a cell padded for alignment, does not match.
    EXPECT_NE(readme.find("\n| " + std::string(target.row) + " |"), std::string::npos)
        << target.row;
  }
}

// The names --benchmark_list_tests prints, as a reporter's output.
std::set<std::string> RegisteredBenchmarks() {
  std::string program = "bench_tests";
  std::string list = "--benchmark_list_tests=true";
  std::vector<char*> argv = {program.data(), list.data()};
  int argc = static_cast<int>(argv.size());
  // Takes writable arguments, hence the local strings. The flag is global to the library and stays
  // set, so a later run in this process would list the benchmarks too.
  benchmark::Initialize(&argc, argv.data());
  Recorder lister;
  std::ostringstream names;
  lister.SetOutputStream(&names);
  // With the list flag set, this writes the names to the reporter's stream, one to a line, and
  // times nothing.
  benchmark::RunSpecifiedBenchmarks(&lister);
  std::set<std::string> registered;
  std::istringstream lines(names.str());
  for (std::string line; std::getline(lines, line);) registered.insert(line);
  return registered;
}

TEST(ReadmeTargetsTest, NameBenchmarksThatExist) {
  const std::set<std::string> registered = RegisteredBenchmarks();
  // An empty list means that no benchmarks are linked in, which is told apart here from a wrong
  // name in the table.
  ASSERT_FALSE(registered.empty());
  for (const Target& target : kReadmeTargets) {
    // The full registered name has to match, including a part such as "/ascii".
    EXPECT_EQ(registered.count(std::string(target.benchmark)), 1u) << target.benchmark;
    if (!target.reference.empty()) {
      EXPECT_EQ(registered.count(std::string(target.reference)), 1u) << target.reference;
    }
  }
}

}  // namespace
}  // namespace vintrale::bench
