// ProjectionSkewSearch.cpp - placeholder until the stage is written.
#include "analysis/ProjectionSkewSearch.h"
