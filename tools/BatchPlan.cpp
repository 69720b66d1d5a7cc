// BatchPlan.cpp - planning a run's pages: inputs, output names and their checks.
// Method: before any worker starts, the -o option is checked and every input
//   file is looked at (missing, empty, unreadable files never reach a
//   worker). Once an input's header is read, its pages are planned in input
//   order: each gets its resolution, its output name and its temporary name,
//   and the output is checked against the inputs, every earlier page's
//   output and the disk (an existing file, a folder, an unwritable folder).
// Invariants: a page that fails its checks is Done with ":FAIL" and its
//   reason before any worker sees it; the same file, however spelt, is
//   never the output of two pages.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/Batch.h"
#include "tools/BatchRun.h"
#include "tools/PagePlan.h"

namespace tool {
namespace batch {
namespace {

bool MakeFolders(const std::string &path, std::string *problem)
{
    std::string partial;
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        partial = path.substr(0, at);
        if (partial.empty() || IsFolder(partial)) continue;
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            *problem = "cannot create the folder " + partial + ": " + Errno(errno);
            return false;
        }
    }
    return true;
}

int CpuCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

const char *SuffixOf(Command command)
{
    switch (command) {
    case Command::Orient: return "-oriented";
    case Command::Deskew: return "-deskewed";
    default: return "-fixed";
    }
}

}  // namespace

bool IsFolder(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FolderOf(const std::string &path)
{
    std::string folder = SplitPath(path).folder;
    return folder.empty() ? "." : folder;
}

// The same file whatever the spelling: the real path of its folder and its name.
std::string Run::Identity(const std::string &path) const
{
    char resolved[PATH_MAX];
    PathParts parts = SplitPath(path);
    std::string folder = FolderOf(path);
    if (realpath(folder.c_str(), resolved) == nullptr) return path;
    return std::string(resolved) + "/" + parts.stem + parts.extension;
}

int Run::MaxWorkers() const { return options_.jobs > 0 ? options_.jobs : CpuCount(); }

bool Run::Prepare()
{
    for (const std::string &path : options_.inputs) {
        Input input;
        input.path = path;
        inputs_.push_back(input);
    }
    if (!options_.output.empty() && !CheckOutputOption()) return false;
    for (Input &input : inputs_) {
        CheckInputFile(&input);
        if (input.stage != InputStage::Failed) inputIdentities_.insert(Identity(input.path));
    }
    return true;
}

// -o: one file for one input, or a folder (made when missing).
bool Run::CheckOutputOption()
{
    outputIsFolder_ = IsFolder(options_.output) || options_.output.back() == '/';
    if (!outputIsFolder_ && inputs_.size() > 1) {
        PrintError("-o " + options_.output, "names one file but there are " + std::to_string(inputs_.size()) +
                                                " inputs; name a folder (ending in '/')");
        fatal_ = ExitUsage;
        return false;
    }
    if (!outputIsFolder_ && !IsWritableExtension(SplitPath(options_.output).extension)) {
        PrintError(options_.output, "cannot write this format; name a .png, .jpg, .tif, .webp or .pdf file");
        fatal_ = ExitUsage;
        return false;
    }
    std::string problem;
    if (outputIsFolder_ && !MakeFolders(options_.output, &problem)) {
        PrintError(options_.output, problem);
        fatal_ = ExitSomeFailed;
        return false;
    }
    return true;
}

// Reasons a worker need not be asked about: the file is missing or unreadable.
void Run::CheckInputFile(Input *input)
{
    struct stat info;
    if (stat(input->path.c_str(), &info) != 0) input->error = Errno(errno);
    else if (S_ISDIR(info.st_mode)) input->error = "is a folder, not an image file";
    else if (!S_ISREG(info.st_mode)) input->error = "not a regular file";
    else if (info.st_size == 0) input->error = "empty file";
    else if (access(input->path.c_str(), R_OK) != 0) input->error = Errno(errno);
    if (!input->error.empty()) input->stage = InputStage::Failed;
}

void Run::PlanInputs()
{
    while (plannedInputs_ < static_cast<int>(inputs_.size()) && fatal_ < 0) {
        Input &input = inputs_[plannedInputs_];
        if (input.stage == InputStage::Waiting || input.stage == InputStage::Probing) return;
        if (input.stage == InputStage::Probed && !canceling_) PlanInput(plannedInputs_);
        // read but not planned before the run was canceled: reported like an input never read
        else if (input.stage == InputStage::Probed) {
            input.stage = InputStage::Failed;
            input.error = "canceled";
        }
        ++plannedInputs_;
    }
}

// True when the input as a whole cannot be done as asked (input.error set,
// or fatal_ for a usage error).
bool Run::RefuseInput(Input &input)
{
    const ImageProbe &probe = input.probe;
    if (probe.pages <= 0) input.error = "no pages in the file";
    else if (options_.inPlace && probe.pages > 1)
        input.error = "--in-place takes single-page files; this one has " + std::to_string(probe.pages) + " pages";
    else if (options_.inPlace && !IsWritableExtension(SplitPath(input.path).extension))
        input.error = "--in-place cannot write " + probe.format + " files";
    if (!input.error.empty()) {
        input.stage = InputStage::Failed;
        return true;
    }
    if (!options_.output.empty() && !outputIsFolder_ && probe.pages > 1 &&
        (options_.split || !IsDocumentExtension(SplitPath(options_.output).extension))) {
        PrintError("-o " + options_.output, "names one file but " + input.path + " has " +
                                                std::to_string(probe.pages) + " pages; name a folder (ending in '/')");
        fatal_ = ExitUsage;
        return true;
    }
    return false;
}

void Run::PlanInput(int index)
{
    Input &input = inputs_[index];
    if (RefuseInput(input)) return;
    const ImageProbe &probe = input.probe;
    // --dpi; else every page's own resolution (or a guess), and a PDF page's
    // rendering resolution, is decided by the worker that reads it
    int dpi = options_.dpi > 0 ? options_.dpi : 0;
    input.stage = InputStage::Planned;
    input.firstPage = static_cast<int>(pages_.size());
    input.pageCount = probe.pages;
    bool document = PlanDocument(input);
    for (int number = 1; number <= probe.pages; ++number) {
        Page page;
        page.input = index;
        page.job.dpi = dpi;
        if (!PlanPage(input, number, &page) || (document && !input.error.empty())) {
            if (page.report.error.empty()) page.report.error = input.error;
            page.stage = PageStage::Done;
            page.report.status = StatusFail;
            failed_ = true;
        }
        pages_.push_back(page);
    }
}

void Run::NameOutput(const Input &input, int number, PageJob *job) const
{
    if (options_.inPlace) job->output = input.path;
    else if (!options_.output.empty() && !outputIsFolder_) job->output = options_.output;
    else {
        OutputRule rule;
        rule.folder = outputIsFolder_ ? options_.output : "";
        rule.suffix = SuffixOf(options_.command);
        job->output = OutputPath(rule, input.path, number, input.probe.pages);
    }
}

// Fills the job and the report's names; false with report.error set when the
// page cannot be written where it should go.
bool Run::PlanPage(Input &input, int number, Page *page)
{
    PageJob &job = page->job;
    PageReport &report = page->report;
    job.id = static_cast<int>(pages_.size());
    job.mode = options_.command;
    job.input = input.path;
    job.page = number;
    job.orHint = options_.orHint;
    job.lrHint = options_.lrHint;
    job.pluginOnly = options_.pluginOnly;
    job.jpegQuality = options_.jpegQuality;
    job.minSkewDegrees = options_.minSkewDegrees;
    job.keepSize = options_.keepSize;
    job.fill = options_.fill;
    report.input = input.path;
    report.page = number;
    report.pages = input.probe.pages;
    if (options_.command == Command::Measure) return true;
    if (!input.document.empty()) {
        NamePart(input, page);
        if (input.documentSkipped) {
            page->stage = PageStage::Done;  // --skip-existing: the whole file exists
            report.status = StatusSkipped;
        }
        return true;
    }
    NameOutput(input, number, &job);
    job.overwrite = options_.inPlace || options_.force;
    job.keepInputMode = options_.inPlace;
    job.temporary = TemporaryPath(job.output, run_, job.id);
    std::string folder = FolderOf(job.output);
    if (sweptFolders_.insert(folder).second) RemoveStaleTemporaries(folder, run_);
    report.output = job.output;
    OutputCheck check = CheckOutput(job, &report.error);
    if (check == OutputCheck::Refused) return false;
    if (check == OutputCheck::Exists && !options_.skipExisting) {
        report.error = job.output + " exists (use --force to replace it)";
        return false;
    }
    if (check == OutputCheck::Exists) {
        page->stage = PageStage::Done;  // --skip-existing: nothing to do, and no failure
        report.status = StatusSkipped;
    }
    outputOwners_.emplace_back(Identity(job.output), PageLabel(report));
    return true;
}

// Where the page's output may not go: another page's output, an input of
// this run, a folder, an unwritable folder (Refused, *error set); an existing
// file without --force (Exists).
OutputCheck Run::CheckOutput(const PageJob &job, std::string *error) const
{
    std::string identity = Identity(job.output);
    std::string folder = FolderOf(job.output);
    for (const auto &owner : outputOwners_)
        if (owner.first == identity) {
            *error = job.output + " is also the output of " + owner.second;
            return OutputCheck::Refused;
        }
    if (!options_.inPlace && inputIdentities_.count(identity) != 0) {
        *error = job.output + " is an input of this run; it is not replaced";
        return OutputCheck::Refused;
    }
    if (IsFolder(job.output)) {
        *error = job.output + " is a folder";
        return OutputCheck::Refused;
    }
    bool exists = !job.overwrite && access(job.output.c_str(), F_OK) == 0;
    if (!exists && access(folder.c_str(), W_OK) != 0) {
        *error = "cannot write to " + folder + ": " + Errno(errno);
        return OutputCheck::Refused;
    }
    return exists ? OutputCheck::Exists : OutputCheck::Free;
}

}  // namespace batch
}  // namespace tool
