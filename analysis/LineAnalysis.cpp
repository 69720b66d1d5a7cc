// LineAnalysis.cpp - placeholder until the stage is written.
#include "analysis/LineAnalysis.h"
