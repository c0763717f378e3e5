#pragma once

#include <string_view>

// The PostScript job that makes a Phaser 8400 print its page counts (XeroxCounterJob.ps, compiled in).
std::string_view XeroxCounterJob();
