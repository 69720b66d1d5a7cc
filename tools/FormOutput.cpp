// FormOutput.cpp - a corrected page written in the form its input came in.
// Method: the input page's form is read from its file (PageForm); a page
//   that was not turned at all is its input file again (a page of a
//   multi-page TIFF or PDF its page's data again), a JPEG turned by
//   quarter turns only is transformed without decoding, and every other
//   page is written by the writer of its form. Angles are exact multiples of
//   90 only when the plug-in answered them so (a turn, or a Deskew answer of
//   exactly 0 or -90), so nothing is compared with a tolerance here.
//   The heavy readers and writers are in kelforms.so: a page whose form
//   needs them when it cannot be opened fails with its reason.
// Invariants: on Failed no temporary is left; the output's own name is
//   never touched here (the caller commits the temporary).
#include "tools/FormOutput.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <unistd.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/FileBytes.h"
#include "host/images/FormModule.h"
#include "host/images/OutputForm.h"
#include "host/images/PdfWriter.h"
#include "host/images/TiffCopy.h"
#include "host/logging/HostLogging.h"
#include "tools/PagePlan.h"

namespace tool {
namespace {

// Whole quarter turns in angleDegrees, or false when it is not one.
bool QuarterTurns(double angleDegrees, int *quarters)
{
    double turns = angleDegrees / 90.0;
    if (!(std::fabs(turns) < 1e6) || turns != std::floor(turns)) return false;
    *quarters = static_cast<int>(turns);
    return true;
}

void LogNote(const PageJob &job, const std::string &text)
{
    log4cplus::Logger logger = CommonLogger();
    if (!logger.isEnabledFor(log4cplus::WARN_LOG_LEVEL)) return;
    LOG4CPLUS_WARN(logger, "autorotate " << job.input.c_str() << " page " << job.page << ": " << text.c_str());
}

// "text layer, annotations and form fields are", as far as the page has them.
std::string PdfExtras(const PageForm &form)
{
    std::vector<std::string> names;
    if (form.pdfHasText) names.push_back("text layer");
    if (form.pdfHasAnnotations) names.push_back("annotations");
    if (form.pdfHasForms) names.push_back("form fields");
    std::string text;
    for (std::size_t i = 0; i < names.size(); i++)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    bool plural = names.size() > 1 || form.pdfHasAnnotations || form.pdfHasForms;
    return text + (plural ? " are" : " is");
}

bool CopyInput(const PageJob &job, std::string *error)
{
    std::vector<unsigned char> bytes;
    std::string reason;
    if (ReadFileBytes(job.input.c_str(), &bytes, &reason) &&
        WriteNewFile(job.temporary.c_str(), bytes.data(), bytes.size(), &reason))
        return true;
    *error = "cannot copy " + job.input + ": " + reason;
    return false;
}

}  // namespace

std::string FormatOfName(const std::string &path)
{
    std::string extension = SplitPath(path).extension;
    const char *e = extension.c_str();
    if (strcasecmp(e, ".png") == 0) return "png";
    if (strcasecmp(e, ".jpg") == 0 || strcasecmp(e, ".jpeg") == 0) return "jpeg";
    if (strcasecmp(e, ".tif") == 0 || strcasecmp(e, ".tiff") == 0) return "tiff";
    if (strcasecmp(e, ".webp") == 0) return "webp";
    if (strcasecmp(e, ".pdf") == 0) return "pdf";
    return "";
}

OutputWrite WriteFormOutput(const PageJob &job, const BitmapBuffer *bitmap, double angleDegrees, std::string *error)
{
    PageForm input;
    std::string reason;
    TakeFormModuleFailure(&reason);  // an earlier page's
    if (!ReadPageForm(job.input.c_str(), job.page, &input, &reason)) {
        // a form the program cannot read without kelforms.so is this page's failure, not another writer's
        return TakeFormModuleFailure(error) ? OutputWrite::Failed : OutputWrite::NotMine;
    }
    std::string format = FormatOfName(job.output);
    int quarters = 0;
    bool onlyTurned = QuarterTurns(angleDegrees, &quarters);
    bool sameFormat = format == input.format;
    if (onlyTurned && quarters % 4 == 0 && sameFormat && input.format == "pdf") {
        if (CopyPdfPage(job.input.c_str(), job.page, job.temporary.c_str(), &reason)) return OutputWrite::Written;
        *error = reason;
        return OutputWrite::Failed;
    }
    bool unturned = onlyTurned && quarters % 4 == 0 && sameFormat;
    bool pageOfMany = input.format == "tiff" && CountFormPages(job.input.c_str(), &reason) > 1;
    if (unturned && !pageOfMany) return CopyInput(job, error) ? OutputWrite::Written : OutputWrite::Failed;
    if (unturned) {  // a page of a multi-page TIFF: its data copied as it is, where it can be
        TiffCopy copied = CopyTiffPage(job.input.c_str(), job.page, job.temporary.c_str(), &reason);
        if (copied == TiffCopy::Done) return OutputWrite::Written;
        if (copied == TiffCopy::Failed) {
            *error = reason;
            return OutputWrite::Failed;
        }
    }
    if (onlyTurned && sameFormat && input.format == "pdf" && input.compression == PageCompression::Jpeg) {
        JpegTurnResult turned = TurnPdfJpegPage(job.input.c_str(), job.page, quarters, job.temporary.c_str(), &reason);
        if (turned == JpegTurnResult::Done) return OutputWrite::Written;
        if (turned == JpegTurnResult::Failed) {
            *error = reason;
            return OutputWrite::Failed;
        }
        LogNote(job, "its JPEG image is not a whole number of blocks, so the turn is re-encoded (not lossless)");
    }
    if (input.format == "pdf" && (input.pdfHasText || input.pdfHasAnnotations || input.pdfHasForms))
        std::fprintf(stderr, "this page's %s not carried over into the corrected page (only its image is)\n",
                     PdfExtras(input).c_str());
    if (onlyTurned && sameFormat && input.format == "jpeg") {
        JpegTurnResult turned = TurnJpegFile(job.input.c_str(), quarters, job.temporary.c_str(), &reason);
        if (turned == JpegTurnResult::Done) return OutputWrite::Written;
        if (turned == JpegTurnResult::Failed) {
            *error = reason;
            return OutputWrite::Failed;
        }
        LogNote(job, "its size is not a whole number of JPEG blocks, so the turn is re-encoded (not lossless)");
    }
    OutputForm form = ChooseOutputForm(input, ClassifyPixels(bitmap), format, job.jpegQuality);
    if (!WritesOutputForm(form)) return OutputWrite::NotMine;
    if (WritePageInForm(bitmap, form, job.temporary.c_str(), &reason)) return OutputWrite::Written;
    unlink(job.temporary.c_str());
    *error = reason;
    return OutputWrite::Failed;
}

GreyForm ChooseGreyForm(const PageJob &job, const unsigned char *pixels, std::size_t count, std::string *error)
{
    if (FormatOfName(job.output) != "png") return GreyForm::Other;
    PageForm input;
    std::string reason;
    TakeFormModuleFailure(&reason);  // an earlier page's
    if (!ReadPageForm(job.input.c_str(), job.page, &input, &reason))
        return TakeFormModuleFailure(error) ? GreyForm::Failed : GreyForm::Other;
    // a PDF page's notes on what it loses are WriteFormOutput's
    if (input.format == "pdf") return GreyForm::Other;
    PixelContent content = PixelContent::Bilevel;
    for (std::size_t i = 0; i < count && content == PixelContent::Bilevel; ++i)
        if (pixels[i] != 0 && pixels[i] != 255) content = PixelContent::Grey;
    const OutputForm form = ChooseOutputForm(input, content, "png", job.jpegQuality);
    return form.kind == PixelKind::Grey ? GreyForm::GreyPng : GreyForm::Other;
}

}  // namespace tool
