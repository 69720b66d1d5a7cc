// PdfCheck.h - a PDF's structure checked, and mended, before libvips'
// PDF reader sees it.
//   bool CheckPdfStructure(const char *path, std::string *mended, std::string *problem)
// Why: the reader's own repair of a broken file can run without end (seen on
// a file of a few hundred bytes whose catalog never closes, through
// libvips' stream), while qpdf repairs such files at once or says they
// cannot be read.
#pragma once

#include <string>

// False when qpdf cannot read the file at all; *problem then gives qpdf's
// reason. True otherwise: *mended is empty when the file's structure is
// sound (read it as it is), or holds the whole file as qpdf wrote it again
// when qpdf had to repair the structure to read it (read that instead).
bool CheckPdfStructure(const char *path, std::string *mended, std::string *problem);
