// PdfCheck.cpp - a PDF's structure checked, and mended, with qpdf.
// Method: qpdf opens the file, which reads its cross-reference table and
//   trailer (the objects themselves are read when asked for). A file opened
//   without a warning is sound. A file that qpdf opened only by repairing it
//   (rebuilding the table, skipping bad tokens) is written again whole into
//   memory: every object it could read, in a well-formed file, which the
//   reader then reads instead of the damaged one. A file qpdf cannot open or
//   write again is refused with qpdf's reason.
// Invariants: qpdf's exceptions end here; its warnings never reach stderr.
#include "host/images/PdfCheck.h"

#include <exception>
#include <memory>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

// qpdf's messages name the file and the offset; the caller names the file.
std::string WithoutPath(std::string text, const char *path)
{
    const std::string prefix = std::string(path) + ": ";
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

bool CheckPdfStructure(const char *path, std::string *mended, std::string *problem)
{
    mended->clear();
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path);
        // the page tree must be there: without it nothing can be read
        pdf.getRoot();
        if (!pdf.anyWarnings()) return true;
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        std::unique_ptr<Buffer> bytes(writer.getBuffer());
        mended->assign(reinterpret_cast<const char *>(bytes->getBuffer()), bytes->getSize());
        return true;
    } catch (const std::exception &failure) {
        *problem = WithoutPath(failure.what(), path);
        mended->clear();
        return false;
    }
}
