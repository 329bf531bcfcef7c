/*
 * Weighs measured figures against speed targets and prints the outcome as an aligned text table.
 * PrintVerdict has Judge decide on a target, RowOf turns the target and its Judgement into a row
 * of strings, and PrintRow writes the rows padded to widths taken over the whole table, so nothing
 * is printed until all rows are built. Judge does no output and can be called alone. The figure
 * pointers in a Judgement lead into the Figures passed in, which must outlive it.
 */
#include "verdict.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace vintrale::bench {

namespace {

constexpr double kBytesPerGB = 1e9;

// Null for a name that is not there, which Judge and FigureCell read as "not run", as distinct
// from a figure that holds an error.
const Figure* Find(const Figures& figures, std::string_view name) {
  auto it = figures.find(std::string(name));
  return it == figures.end() ? nullptr : &it->second;
}

std::string Fixed(double value, int decimals) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return text.data();
}

// "2 GB/s", "1.5 GB/s": a minimum as CONTRIBUTING.md writes it.
std::string Minimum(double bytes_per_second) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%g GB/s", bytes_per_second / kBytesPerGB);
  return text.data();
}

std::string Speed(double bytes_per_second) {
  return Fixed(bytes_per_second / kBytesPerGB, 2) + " GB/s";
}

// These index the cells, the headings and the widths alike, so their order is the order on the
// page and kColumns has to match their count. Of the two "Minimum" headings, kMinimum is a speed
// and kMinRatio a fraction of the reference's speed.
enum Column { kRow, kFigure, kMinimum, kReference, kRatio, kMinRatio, kVerdict, kMeasuredBy };
constexpr std::size_t kColumns = 8;
using Cells = std::array<std::string, kColumns>;

const Cells kHeadings = {"Target", "Figure",  "Minimum", "Reference",
                         "Ratio",  "Minimum", "Verdict", "Measured by"};

std::string FigureCell(const Figure* figure) {
  if (figure == nullptr) return "not run";
  if (!figure->error.empty()) return "error";
  return Speed(figure->bytes_per_second);
}

Cells RowOf(const Target& target, const Judgement& judgement) {
  Cells cells;
  cells[kRow] = target.row;
  cells[kFigure] = FigureCell(judgement.figure);
  cells[kMinimum] = Minimum(target.min_bytes_per_second);
  cells[kVerdict] = judgement.verdict;
  cells[kMeasuredBy] = target.benchmark;
  if (!target.reference.empty()) {
    // Filled in before the early return below, so that a row without a figure still shows which
    // ratio was asked, and against what.
    cells[kMinRatio] = Fixed(target.min_ratio, 2) + "x";
    cells[kMeasuredBy].append(" vs ").append(target.reference);
  }
  // In these cases Judge has returned before looking the reference up, so its null pointer would
  // read as "not run" even if the reference did run.
  if (judgement.figure == nullptr || !judgement.figure->error.empty()) return cells;

  if (!target.reference.empty()) {
    cells[kReference] = target.reference_label;
    if (judgement.ratio) {
      cells[kReference].append(" ").append(Speed(judgement.reference_bytes_per_second));
      // Its own row in the library's table counts other bytes: say what it shows.
      const double own = judgement.reference->bytes_per_second;
      // The two speeds part when the benchmarks count different bytes for one payload. With 12.5
      // GB/s over the target's bytes and 9.375 GB/s in its own row, the gap of 3.125 exceeds 1%
      // (0.125), so both are shown.
      if (std::abs(own - judgement.reference_bytes_per_second) >
          0.01 * judgement.reference_bytes_per_second) {
        cells[kReference].append(" (its own row: ").append(Speed(own)).append(")");
      }
      cells[kRatio] = Fixed(*judgement.ratio, 2) + "x";
    } else {
      cells[kReference].append(" ").append(FigureCell(judgement.reference));
    }
  }
  return cells;
}

void PrintRow(std::ostream& out, const Cells& cells,
              const std::array<std::size_t, kColumns>& width) {
  std::string line;
  for (std::size_t c = 0; c < kColumns; ++c) {
    line += cells[c];
    // The subtraction is unsigned: a width smaller than its cell would wrap round to a huge
    // padding.
    if (c + 1 < kColumns) line.append(width[c] - cells[c].size() + 2, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out << line << '\n';
}

}  // namespace

// The target's own figure comes first: without it, or with an error in it, neither the minimum nor
// the ratio is looked at.
Judgement Judge(const Target& target, const Figures& figures) {
  Judgement judgement;
  judgement.figure = Find(figures, target.benchmark);
  const Figure* figure = judgement.figure;
  if (figure == nullptr) {
    judgement.verdict = "not run";
    return judgement;
  }
  if (!figure->error.empty()) {
    judgement.verdict = "error";
    return judgement;
  }
  bool met = figure->bytes_per_second >= target.min_bytes_per_second;
  std::string_view unknown;  // why the ratio asked for is not known
  if (!target.reference.empty()) {
    judgement.reference = Find(figures, target.reference);
    const Figure* reference = judgement.reference;
    if (reference == nullptr) {
      // This leaves `met` as the speed alone decided it; the reason is used at the end, if the
      // minimum was reached.
      unknown = "not run";
    } else if (!reference->error.empty() || reference->cpu_seconds_per_payload <= 0 ||
               figure->cpu_seconds_per_payload <= 0) {
      unknown = "error";
    } else {
      // Reference time over own time, so above 1 the target is the faster: 0.8 ms against 1.25 ms
      // gives 0.64.
      const double ratio = reference->cpu_seconds_per_payload / figure->cpu_seconds_per_payload;
      judgement.ratio = ratio;
      // Speed times own time is the payload in the target's bytes; dividing that by the
      // reference's time comes to dividing the speed by the ratio. So 8 GB/s at 0.64 gives 12.5
      // GB/s.
      judgement.reference_bytes_per_second = figure->bytes_per_second / ratio;
      met = met && ratio >= target.min_ratio;
    }
  }
  // A minimum missed is missed whatever the ratio would have been.
  if (!met) {
    judgement.verdict = "not met";
  } else {
    // A speed that passes is not enough while the ratio is unknown: the verdict is then "not run"
    // or "error", after the reference.
    judgement.verdict = unknown.empty() ? "met" : unknown;
  }
  return judgement;
}

void PrintVerdict(std::ostream& out, std::span<const Target> targets, const Figures& figures,
                  std::string_view machine, bool debug_library) {
  std::vector<Cells> rows;
  rows.reserve(targets.size());
  for (const Target& target : targets) rows.push_back(RowOf(target, Judge(target, figures)));
  std::array<std::size_t, kColumns> width{};
  for (std::size_t c = 0; c < kColumns; ++c) {
    // Starting from the heading and taking the maximum over the rows keeps each width at least as
    // large as its cells, as PrintRow needs.
    width[c] = kHeadings[c].size();
    for (const Cells& row : rows) width[c] = std::max(width[c], row[c].size());
  }

  out << "\nCONTRIBUTING.md's targets (\"Benchmarks\") on " << machine << ".\n"
      << "GB = 10^9 bytes (the G/s above are 2^30 bytes), per CPU second of the one thread, so "
         "per core.\n"
      << "A ratio is the reference's CPU time for the same payload over the target's; the "
         "reference's\nspeed is over the target's bytes.\n\n";
  PrintRow(out, kHeadings, width);
  for (const Cells& row : rows) PrintRow(out, row, width);
  out << '\n';
  if (debug_library) {
    out << "Google Benchmark says \"Library was built as DEBUG\": Debian's package is compiled "
           "without\nNDEBUG, so the library's own checks are on. The loops timed here are compiled "
           "from its header\ninto this Release build; the library's code runs between batches of "
           "iterations and at\ntimer pauses, a few checks each time.\n";
  }
  out << "The verdict is information only: core_bench exits with status 0 whether the targets are "
         "met or not.\n";
  out.flush();
}

}  // namespace vintrale::bench
