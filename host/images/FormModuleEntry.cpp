// FormModuleEntry.cpp - the one export of kelforms.so: the table of its
// form readers and writers (see FormModule.h).
// Invariants: everything else in the module is local (kelforms.map), so its
//   copies of the shared helpers never meet the program's; the module keeps
//   no state the program must share.
#include "host/images/FormModule.h"

extern "C" __attribute__((visibility("default"))) const FormModuleFunctions *FormModuleEntry(std::size_t tableSize)
{
    if (tableSize != sizeof(FormModuleFunctions)) return nullptr;
    static const FormModuleFunctions functions = {
        sizeof(FormModuleFunctions),
        pageform::ReadTiffForm, pageform::ReadJpegForm, pageform::ReadPdfForm,
        pageform::CountTiffPages, pageform::CountPdfPages,
        WriteTiffFile, JoinTiffFiles, CopyTiffPage,
        TurnJpegFile, WriteJpegFile,
        EncodePdfImage, WritePdfPage, CopyPdfPage, TurnPdfJpegPage, JoinPdfFiles,
    };
    return &functions;
}
