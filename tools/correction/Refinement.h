// Refinement.h - what the correction stage adds to a page's result: the
// plug-in's own answers, which stage decided each final answer, and how
// sure it is. Plain text and numbers, so the result lines and the worker
// line carry it without knowing the stage.
//   std::string EncodeRefinement(const Refinement &r) / bool DecodeRefinement(...)
#pragma once

#include <string>

namespace tool {

struct Refinement {
    bool present = false;           // false: --plugin-only, or the page failed before the stage
    bool pluginHasTurn = false;
    double pluginTurn = 0.0;        // AutoRotate's answer
    bool pluginHasSkew = false;
    double pluginSkew = 0.0;        // Deskew's answer
    std::string turnBy, skewBy;     // "plugin", "leptonica", "leptonica-sweep", "tesseract"
    std::string turnConfidence, skewConfidence;  // "high", "low", "none"
    std::string warning;            // e.g. why the module could not be loaded
};

// One field of a worker line: empty when !present.
std::string EncodeRefinement(const Refinement &r);
// false on a malformed field; *r is then cleared.
bool DecodeRefinement(const std::string &field, Refinement *r);

}  // namespace tool
