#pragma once

#include <functional>

class CZEMConfig;
class QWidget;

// Runs a wait (a connection, a probe, a detection) on a thread of its own and returns when it is done. The
// event loop keeps running meanwhile, so the window paints, but it is disabled with the wait cursor. The
// work must bound its own wait.
void RunWhileBusy(CZEMConfig& app, QWidget* window, const std::function<void()>& work);
