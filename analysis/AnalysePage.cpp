// AnalysePage.cpp - placeholder until the stage is written.
#include "analysis/AnalysePage.h"
