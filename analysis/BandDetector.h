// BandDetector.h - text-line bands in a profile of ink counts.
#pragma once

#include <cstdint>

namespace analysis {

// Writes: marks (length bytes; 255 band middle, 128 band edges, 0 elsewhere).
// Returns 0 when no band is accepted, else the band count, doubled when the
// strongest band middle stands more than 10 above the profile's mean.
int32_t DetectBands(const unsigned char *profile, unsigned char *marks, int32_t length);

}  // namespace analysis
