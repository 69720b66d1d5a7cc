// BatchDocument.cpp - a multi-page input written as one file.
// Method: a multi-page input whose output format holds pages (TIFF, PDF), and
//   without --split, gets one output name; each of its pages is corrected
//   by whichever worker is free and written, in its own form, to a hidden
//   part file beside the output. Once every page is done, and all of them
//   corrected, the parts are joined in page order into the output's
//   temporary (their compressed data copied, nothing decoded again), which
//   then takes the output's name as a page's file does.
// Invariants: the output's name appears only when the whole file is
//   written; a failed or canceled page leaves no output and no parts; the
//   input is never touched.
#include <strings.h>
#include <unistd.h>

#include "host/images/PdfWriter.h"
#include "host/images/TiffCopy.h"
#include "tools/BatchRun.h"
#include "tools/StaleTemporaries.h"
#include "tools/PageOutput.h"
#include "tools/PagePlan.h"

namespace tool {
namespace batch {

// True when the input is written as one file; input.document is then its
// name, and input.error is set when that name cannot be written.
bool Run::PlanDocument(Input &input)
{
    if (input.probe.pages < 2 || options_.split || options_.inPlace || options_.command == Command::Measure)
        return false;
    PageJob job;
    job.input = input.path;
    if (!outputIsFolder_ && !options_.output.empty()) job.output = options_.output;
    else {
        OutputRule rule;
        rule.folder = outputIsFolder_ ? options_.output : "";
        rule.suffix = options_.command == Command::Orient   ? "-oriented"
                      : options_.command == Command::Deskew ? "-deskewed"
                                                            : "-fixed";
        job.output = OutputPath(rule, input.path, 1, 1);
    }
    if (!IsDocumentExtension(SplitPath(job.output).extension)) return false;
    input.document = job.output;
    job.overwrite = options_.force;
    std::string folder = FolderOf(job.output);
    if (sweptFolders_.insert(folder).second) RemoveStaleTemporaries(folder, run_);
    OutputCheck check = CheckOutput(job, &input.error);
    if (check == OutputCheck::Refused) return true;
    if (check == OutputCheck::Exists && !options_.skipExisting) {
        input.error = job.output + " exists (use --force to replace it)";
        return true;
    }
    input.documentSkipped = check == OutputCheck::Exists;
    input.documentDone = input.documentSkipped;
    outputOwners_.emplace_back(Identity(job.output), input.path);
    return true;
}

// The page's part: a hidden file beside the document, of its format.
void Run::NamePart(const Input &input, Page *page) const
{
    PageJob &job = page->job;
    PathParts parts = SplitPath(input.document);
    // named as this run's temporaries are, so a run killed outright has its
    // parts removed by the next run in the folder
    job.output = parts.folder + TemporaryPrefix(run_) + std::to_string(job.id) + "-part-" +
                 parts.stem.substr(0, 100) + parts.extension;
    job.overwrite = true;  // a part is this run's own file
    job.temporary = TemporaryPath(job.output, run_, job.id);
    page->report.output = input.document;
}

void Run::FinishDocuments(bool ending)
{
    for (Input &input : inputs_)
        if (!input.document.empty() && !input.documentDone && input.stage == InputStage::Planned)
            FinishDocument(input, ending);
}

void Run::FinishDocument(Input &input, bool ending)
{
    bool allCorrected = true;
    std::vector<std::string> parts;
    for (int i = input.firstPage; i < input.firstPage + input.pageCount; i++) {
        const Page &page = pages_[std::size_t(i)];
        if (page.stage != PageStage::Done && !ending) return;
        allCorrected = allCorrected && page.stage == PageStage::Done && page.report.status == StatusOk &&
                       page.report.written;
        parts.push_back(page.job.output);
    }
    input.documentDone = true;
    std::string error;
    if (allCorrected) {
        PageJob job;
        job.input = input.path;
        job.output = input.document;
        job.temporary = TemporaryPath(input.document, run_, static_cast<int>(pages_.size()) + input.firstPage);
        job.overwrite = options_.force;
        std::string reason;
        bool pdf = strcasecmp(SplitPath(input.document).extension.c_str(), ".pdf") == 0;
        bool joined = pdf ? JoinPdfFiles(parts, job.temporary.c_str(), &reason)
                          : JoinTiffFiles(parts, job.temporary.c_str(), &reason);
        if (!joined) error = "cannot write " + input.document + ": " + reason;
        else if (!CommitOutput(job, &error)) unlink(job.temporary.c_str());
        else DropCachedOutput(job.output);
    } else if (input.error.empty()) {
        error = input.document + " not written: not every page was corrected";
    }
    for (const std::string &part : parts) unlink(part.c_str());
    if (error.empty()) return;
    bool canceled = canceling_ && !allCorrected;
    if (!canceled) {
        PrintError(input.path, error);
        failed_ = true;
    }
}

}  // namespace batch
}  // namespace tool
