// LeakSuppressions.cpp - tells LeakSanitizer to ignore what the text stack
// keeps for the life of the process: fontconfig's configuration and font
// caches, which Pango builds on first use and never frees. Compiled into
// every program that links kel_pagegen; without the sanitizers it is unused.
extern "C" const char *__lsan_default_suppressions();

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
