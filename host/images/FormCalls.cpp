// FormCalls.cpp - the program's side of kelforms.so: the form readers and
// writers that need libtiff, libjpeg, TurboJPEG or qpdf, each a call through
// the module's table (FormModule.h), the module opened by the first call.
// Method: one forwarding function per entry, of the same name and
//   signature as the real one, so the callers (PageForm.cpp's dispatcher,
//   OutputForm.cpp's writer, the program) are the same code in both builds.
// Invariants: a module that cannot be opened makes the call fail as the
//   real function fails on a bad file: false, 0 pages, TiffCopy::Failed or
//   JpegTurnResult::Failed, with the module's reason in *error/*reason;
//   nothing is written then.
#include "host/images/FormModule.h"

namespace {

const FormModuleFunctions *Module(std::string *error) { return OpenFormModule(error); }

// A reader's failure: "'path': cannot open the form module ...".
const FormModuleFunctions *ReaderModule(const char *path, std::string *error)
{
    std::string why;
    const FormModuleFunctions *module = Module(&why);
    if (module == nullptr) pageform::Fail(error, path, why);
    return module;
}

}  // namespace

namespace pageform {

bool ReadTiffForm(const char *path, int page, PageForm *form, std::string *error)
{
    const FormModuleFunctions *module = ReaderModule(path, error);
    return module != nullptr && module->readTiffForm(path, page, form, error);
}

bool ReadJpegForm(const char *path, PageForm *form, std::string *error)
{
    const FormModuleFunctions *module = ReaderModule(path, error);
    return module != nullptr && module->readJpegForm(path, form, error);
}

bool ReadPdfForm(const char *path, int page, PageForm *form, std::string *error)
{
    const FormModuleFunctions *module = ReaderModule(path, error);
    return module != nullptr && module->readPdfForm(path, page, form, error);
}

int CountTiffPages(const char *path, std::string *error)
{
    const FormModuleFunctions *module = ReaderModule(path, error);
    return module != nullptr ? module->countTiffPages(path, error) : 0;
}

int CountPdfPages(const char *path, std::string *error)
{
    const FormModuleFunctions *module = ReaderModule(path, error);
    return module != nullptr ? module->countPdfPages(path, error) : 0;
}

}  // namespace pageform

bool WriteTiffFile(const char *path, const std::vector<TiffOutputPage> &pages, std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr && module->writeTiffFile(path, pages, reason);
}

bool JoinTiffFiles(const std::vector<std::string> &parts, const char *path, std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr && module->joinTiffFiles(parts, path, reason);
}

TiffCopy CopyTiffPage(const char *input, int page, const char *path, std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr ? module->copyTiffPage(input, page, path, reason) : TiffCopy::Failed;
}

JpegTurnResult TurnJpegFile(const char *input, int quarterTurns, const char *output, std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr ? module->turnJpegFile(input, quarterTurns, output, reason) : JpegTurnResult::Failed;
}

bool WriteJpegFile(const BitmapBuffer *bitmap, const JpegEncoding &encoding, const char *output, std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr && module->writeJpegFile(bitmap, encoding, output, reason);
}

bool EncodePdfImage(const BitmapBuffer *bitmap, const OutputForm &form, const char *scratch, PdfImage *image,
                    std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr && module->encodePdfImage(bitmap, form, scratch, image, reason);
}

bool WritePdfPage(const char *path, const PdfImage &image, int dpi, std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr && module->writePdfPage(path, image, dpi, reason);
}

bool CopyPdfPage(const char *input, int page, const char *path, std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr && module->copyPdfPage(input, page, path, reason);
}

JpegTurnResult TurnPdfJpegPage(const char *input, int page, int quarterTurns, const char *path, std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr ? module->turnPdfJpegPage(input, page, quarterTurns, path, reason)
                             : JpegTurnResult::Failed;
}

bool JoinPdfFiles(const std::vector<std::string> &parts, const char *path, std::string *reason)
{
    const FormModuleFunctions *module = Module(reason);
    return module != nullptr && module->joinPdfFiles(parts, path, reason);
}
