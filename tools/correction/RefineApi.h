// RefineApi.h - the C interface of kel_refine.so, the module that holds the
// correction stage's second opinions (Leptonica's skew search and
// text-orientation test, Tesseract's orientation and script detection; the
// last through kel_osd.so, which the module opens beside itself when a page
// first asks Tesseract, or through the batch's Tesseract helper).
// The tool never links the module: it opens it with dlopen on the first page
// that needs it (tools/correction/RefineLoader), so a start-up and a
// --plugin-only run do not load Leptonica or Tesseract at all.
//
// Units and senses, the same as the plug-in's:
//   - angles in degrees; a skew is the clockwise turn that levels the page's
//     text lines (lines that climb to the right measure positive);
//   - an orientation is the clockwise quarter turns (0..3) that bring the
//     page upright, -1 when the test has no answer.
// Pages go in as 8-bit grey (0 black, 255 white), rows packed at stride.
#pragma once

#include <cstdint>

extern "C" {

// Bumped whenever a structure or a function below changes.
constexpr int32_t KelRefineVersion = 3;

struct KelRefinePage {
    const unsigned char *pixels;
    int32_t width, height, stride;
    int32_t dpi;  // of the grey page handed over
    // the page's count of each grey (256), or null: the module counts them
    const uint32_t *histogram;
};

struct KelSkewReading {
    double angle;       // degrees, the plug-in's sense
    double confidence;  // Leptonica's ratio of the best to the worst score; 0 = refused
    double score;       // the best score (differential square sum)
};

struct KelOrientReading {
    int32_t quarterTurns;   // clockwise quarter turns to upright, -1 = no decision
    double upConfidence;    // > 0: reads upright, < 0: upside down (Leptonica's sense)
    double leftConfidence;  // the same after a clockwise quarter turn
};

struct KelOsdReading {
    int32_t quarterTurns;  // clockwise quarter turns to upright, -1 = failed
    double confidence;     // Tesseract's orientation confidence
    double scriptConfidence;
    char script[32];
};

// Messages of the module and of the libraries it links: level as log4cplus
// counts (10000 DEBUG, 20000 INFO, 30000 WARN, 40000 ERROR).
typedef void (*KelRefineLogSink)(int32_t level, const char *text);

// One page's session: the page is binarised once and kept, every reading
// below works on it. Null on a page without pixels or without memory.
struct KelRefineSession;

typedef int32_t (*KelRefineVersionFn)(void);
typedef void (*KelRefineSetLogFn)(KelRefineLogSink sink);
typedef KelRefineSession *(*KelRefineOpenFn)(const KelRefinePage *page);
typedef void (*KelRefineCloseFn)(KelRefineSession *session);
// A new session on the same page turned clockwise by quarterTurns (0..3):
// its ink is the ink of a session opened on the turned grey page (the
// threshold does not depend on where the pixels lie), made by moving bits
// instead of thresholding again. Null without memory.
typedef KelRefineSession *(*KelRefineTurnedFn)(const KelRefineSession *session, int32_t quarterTurns);
// Sweep over centre +- halfRange degrees, then a binary search to 0.01
// degree. Returns 0 when a reading was made (it may still be refused: zero
// confidence), non-zero when the page gave nothing to measure.
typedef int32_t (*KelRefineSkewFn)(KelRefineSession *session, double centre, double halfRange,
                                   KelSkewReading *reading);
// Leptonica's test on the page straightened by skew degrees.
typedef int32_t (*KelRefineOrientFn)(KelRefineSession *session, double skew, KelOrientReading *reading);
// Tesseract's orientation detection on the page straightened by skew degrees.
// Without a helper the first call loads Tesseract and its data (40 to 50 ms).
typedef int32_t (*KelRefineOsdFn)(KelRefineSession *session, double skew, KelOsdReading *reading);
// The Tesseract helper of a batch (a process of its own, single-threaded):
// starts Tesseract, then forks a child for each worker's channel end that
// arrives on controlFd (SCM_RIGHTS), which answers that worker's detections.
// Returns 0 when controlFd ends, 1 when Tesseract cannot be started. A
// worker process finds its end in KEL_OSD_CHANNEL_VARIABLE.
typedef int32_t (*KelRefineOsdHelperFn)(int32_t controlFd);

}  // extern "C"

// Exported names.
#define KEL_REFINE_VERSION "kel_refine_version"
#define KEL_REFINE_SET_LOG "kel_refine_set_log"
#define KEL_REFINE_OPEN "kel_refine_open"
#define KEL_REFINE_CLOSE "kel_refine_close"
#define KEL_REFINE_TURNED "kel_refine_turned"
#define KEL_REFINE_SKEW "kel_refine_skew"
#define KEL_REFINE_ORIENT "kel_refine_orient"
#define KEL_REFINE_OSD "kel_refine_osd"
#define KEL_REFINE_OSD_HELPER "kel_refine_osd_helper"
// Environment variable: a worker process's end of its channel to the helper.
#define KEL_OSD_CHANNEL_VARIABLE "AUTOROTATE_OSD_CHANNEL"
