// WorkRaster.cpp - placeholder until the stage is written.
#include "analysis/WorkRaster.h"
