// BatchPrint.cpp - what a run prints: results, errors and the progress bar.
// Method: results are printed in input order, pages in page order, as soon
//   as every result before them is in: one human line (or one JSON object
//   with --json) on standard output for each page corrected or skipped, and
//   for a page or input that failed its reason on standard error. A page
//   whose resolution was guessed says so first, unless the page before it
//   said the same. Every line first
//   clears the progress bar, which the next loop turn draws again.
// Invariants: only the tool's own streams (ToolStreams) are written, never
//   stdout or stderr, whose descriptor 2 may be lent to the worker thread.
#include "tools/BatchRun.h"

namespace tool {
namespace batch {
namespace {

// The page's JSON object, with its reason when it did not succeed.
std::string JsonWithError(const PageReport &r)
{
    std::string line = JsonLine(r);
    if (r.status != StatusOk && !r.error.empty()) line.insert(line.size() - 2, ",\"error\":" + JsonString(r.error));
    return line;
}

}  // namespace

void Run::PrintError(const std::string &label, const std::string &reason)
{
    bar_.Clear();
    if (label == "autorotate") std::fprintf(streams_.err, "autorotate: %s\n", reason.c_str());
    else std::fprintf(streams_.err, "autorotate: %s: %s\n", label.c_str(), reason.c_str());
    std::fflush(streams_.err);
}

void Run::PrintPage(Page &page, Input &input)
{
    PageReport &r = page.report;
    bool succeeded = r.status == StatusOk || r.status == StatusSkipped;
    bar_.Clear();
    if (!page.warning.empty() && page.warning != input.lastWarning && !options_.quiet)
        PrintError(PageLabel(r), page.warning);
    input.lastWarning = page.warning;
    if (!page.notes.empty() && !options_.quiet) {
        std::string notes = OneLine(page.notes);
        std::fprintf(streams_.err, "autorotate: %s: %s\n", PageLabel(r).c_str(), notes.c_str());
    }
    if (options_.json) std::fputs(JsonWithError(r).c_str(), streams_.out);
    else if (succeeded && !options_.quiet) std::fputs(HumanLine(r).c_str(), streams_.out);
    std::fflush(streams_.out);
    bool quietCancel = r.status == StatusFalse && r.error == "canceled" && r.ms == 0;
    if (!succeeded && !quietCancel) PrintError(PageLabel(r), r.error.empty() ? r.status : r.error);
}

// An input that never had pages planned: missing, unreadable, refused, canceled.
void Run::PrintFailedInput(const Input &input)
{
    bool canceled = input.error == "canceled";
    if (!canceled) PrintError(input.path, input.error);
    failed_ = failed_ || !canceled;
    if (!options_.json) return;
    PageReport r;
    r.input = input.path;
    r.status = canceled ? StatusFalse : StatusFail;
    r.error = input.error;
    std::fputs(JsonWithError(r).c_str(), streams_.out);
    std::fflush(streams_.out);
}

// Prints every result whose turn has come: inputs in order, pages in order.
void Run::PrintReady()
{
    while (printedInputs_ < plannedInputs_) {
        Input &input = inputs_[printedInputs_];
        if (input.stage == InputStage::Failed) {
            PrintFailedInput(input);
            ++printedInputs_;
            continue;
        }
        if (input.stage != InputStage::Planned) {
            ++printedInputs_;
            continue;
        }
        while (printedPage_ < input.pageCount) {
            Page &page = pages_[input.firstPage + printedPage_];
            if (page.stage != PageStage::Done) return;
            PrintPage(page, input);
            ++printedPage_;
        }
        printedPage_ = 0;
        ++printedInputs_;
    }
}

void Run::DrawProgress()
{
    if (!bar_.Enabled()) return;
    ProgressState state;
    state.totalKnown = plannedInputs_ == static_cast<int>(inputs_.size());
    state.total = static_cast<int>(pages_.size());
    int running = 0, percentSum = 0;
    for (const Page &page : pages_) {
        if (page.stage == PageStage::Done) ++state.done;
        if (page.stage == PageStage::Running) {
            ++running;
            percentSum += page.percent;
        }
    }
    state.pagePercent = running > 0 ? percentSum / running : -1;
    state.running = running;
    state.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start_).count();
    if (state.total > 0) state.fraction = (state.done + percentSum / 100.0) / state.total;
    bar_.Draw(state);
}

}  // namespace batch
}  // namespace tool
