// BandDetector.cpp - placeholder until the stage is written.
#include "analysis/BandDetector.h"
