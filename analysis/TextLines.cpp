// TextLines.cpp - placeholder until the stage is written.
#include "analysis/TextLines.h"
