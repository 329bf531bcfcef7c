/*
 * Forwards the batch functions to one process-wide OutputWriter, so that their callers share its
 * queue, order and stopped state.
 */
#include "platform/console/console.hpp"

#include <utility>

#include "platform/console/output_writer.hpp"
#include "platform/console/standard_output.hpp"

namespace vintrale::platform {
namespace {

OutputWriter& standardOutputWriter() {
  // Built on the first call; it holds the sink by reference, so the sink must outlive it.
  static OutputWriter writer(standardOutputSink());
  return writer;
}

}  // namespace

void initConsole() { standardOutputWriter(); }

PrintOutcome TryPrintBatch(std::string_view batch) {
  return standardOutputWriter().TryPrint(batch);
}

void PrintBatch(std::string batch, BatchDone done) {
  standardOutputWriter().Print(std::move(batch), std::move(done));
}

void PrintStagedBatches(StagedBatches& staged) { standardOutputWriter().PrintStaged(staged); }

// A `by` already past still stops the writer, without waiting for a write in progress.
bool StopPrinting(std::chrono::steady_clock::time_point by) {
  return standardOutputWriter().Stop(by);
}

}  // namespace vintrale::platform
