// PageCorrection.h - the tool's correction stage for one page: between the
// plug-in's answers and the output.
//   CorrectionResult RefinePage(const BitmapBuffer &source, const PluginAnswers &plugin, const OutputRequest &request, std::string *warning)
// The plug-in has measured (AutoRotate, then Deskew on its upright copy);
// this stage refines the skew with Leptonica on the page at its own
// resolution, checks the orientation with Leptonica's text-orientation test
// and, where that is not enough, Tesseract's orientation detection, and
// makes the output from the source with one resampling by the final angles
// (quarter and half turns are exact pixel moves).
#pragma once

#include <memory>
#include <string>

#include "host/bitmap/GreyTurn.h"
#include "tools/correction/Cascade.h"

class BitmapBuffer;

namespace correction {

struct PluginAnswers {
    bool hasTurn = false;  // AutoRotate ran on the source
    double turn = 0.0;
    bool hasSkew = false;  // Deskew ran (on AutoRotate's copy when hasTurn)
    double skew = 0.0;
};

// What the caller will do with the corrected page.
struct OutputRequest {
    bool make = false;            // the corrected page is wanted
    // A page without colour may come as grey pixels (GreyOutput): its
    // writer takes them as they are, its new area is white, its size is the
    // turn's own.
    bool greyWelcome = false;
    double minSkewDegrees = 0.0;  // a skew's rest below this is not applied (the caller makes that page itself)
};

// The corrected page of a source without colour, when grey was welcome:
// each pixel the value of all three bands of the RGB page it stands for.
struct GreyOutput {
    bbTransformations::GreyTurn page;
    int32_t dpi = 0;
};

struct CorrectionResult {
    bool ok = false;
    bool canceled = false;
    std::string error;                // why not ok
    bool hasTurn = false;
    double turn = 0.0;                // 0, 180, -90 or 90: the plug-in's sense
    bool hasSkew = false;
    double skew = 0.0;                // the plug-in's sense; with a turn, within +-47
    Stage turnBy = Stage::Plugin, skewBy = Stage::Plugin;
    Confidence turnConfidence = Confidence::None, skewConfidence = Confidence::None;
    std::string script;               // Tesseract's script, when it was asked
    BitmapBuffer *output = nullptr;   // owned by the caller (BitmapBuffer::Destroy); null unless asked
    std::shared_ptr<GreyOutput> greyOutput;  // in place of output, when it came grey
};

// Gives: the final answers and, with wantOutput, the corrected page. When
// the correction module cannot be loaded the plug-in's answers stand (stages
// "plugin", confidence none) and *warning says why; the page is still made.
CorrectionResult RefinePage(const BitmapBuffer &source, const PluginAnswers &plugin, const OutputRequest &request,
                            std::string *warning);

}  // namespace correction
