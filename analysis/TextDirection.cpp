// TextDirection.cpp - placeholder until the stage is written.
#include "analysis/TextDirection.h"
