// FormModule.h - the readers and writers of stored page forms that need
// libtiff, libjpeg, TurboJPEG or qpdf, as a module of their own
// (kelforms.so) opened when a page first needs one, so a program that
// reads and writes plain PNG pages never maps those libraries.
//   const FormModuleFunctions *OpenFormModule(std::string *error)
//   bool TakeFormModuleFailure(std::string *error)
// The program keeps calling the functions of PageForm.h, OutputForm.h,
// TiffWriter.h, TiffCopy.h, JpegWriter.h and PdfWriter.h: FormCalls.cpp
// gives it their heavy part as calls through the module's table, and
// kelforms.so holds the real ones (the static library kelforms links them
// directly, for the tests).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/images/FormReaders.h"
#include "host/images/JpegWriter.h"
#include "host/images/PdfWriter.h"
#include "host/images/TiffCopy.h"
#include "host/images/TiffWriter.h"

// The module's functions, each the one of the same name (the headers above
// say what it does). size checks that module and caller are one build's.
struct FormModuleFunctions {
    std::size_t size;
    bool (*readTiffForm)(const char *path, int page, PageForm *form, std::string *error);
    bool (*readJpegForm)(const char *path, PageForm *form, std::string *error);
    bool (*readPdfForm)(const char *path, int page, PageForm *form, std::string *error);
    int (*countTiffPages)(const char *path, std::string *error);
    int (*countPdfPages)(const char *path, std::string *error);
    bool (*writeTiffFile)(const char *path, const std::vector<TiffOutputPage> &pages, std::string *reason);
    bool (*joinTiffFiles)(const std::vector<std::string> &parts, const char *path, std::string *reason);
    TiffCopy (*copyTiffPage)(const char *input, int page, const char *path, std::string *reason);
    JpegTurnResult (*turnJpegFile)(const char *input, int quarterTurns, const char *output, std::string *reason);
    bool (*writeJpegFile)(const BitmapBuffer *bitmap, const JpegEncoding &encoding, const char *output,
                          std::string *reason);
    bool (*encodePdfImage)(const BitmapBuffer *bitmap, const OutputForm &form, const char *scratch, PdfImage *image,
                           std::string *reason);
    bool (*writePdfPage)(const char *path, const PdfImage &image, int dpi, std::string *reason);
    bool (*copyPdfPage)(const char *input, int page, const char *path, std::string *reason);
    JpegTurnResult (*turnPdfJpegPage)(const char *input, int page, int quarterTurns, const char *path,
                                      std::string *reason);
    bool (*joinPdfFiles)(const std::vector<std::string> &parts, const char *path, std::string *reason);
};

#define KEL_FORMS_MODULE_FILE "kelforms.so"
#define KEL_FORMS_MODULE_ENTRY "FormModuleEntry"
extern "C" typedef const FormModuleFunctions *(*FormModuleEntryFunction)(std::size_t tableSize);

// Opens the module once per process: the table, or null with *error =
// "cannot open the form module kelforms.so (reason)". A module that could
// not be mapped for want of memory is tried again at the next call; every
// other failure (missing, not this build's) is final.
const FormModuleFunctions *OpenFormModule(std::string *error);

// True, with *error set, when a call on this thread needed the module and
// did not get it since the last TakeFormModuleFailure; clears that. A
// caller that saw a form reader fail tells such a page (an error) from a
// file the readers do not know (another writer's).
bool TakeFormModuleFailure(std::string *error);
