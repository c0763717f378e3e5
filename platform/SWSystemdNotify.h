#pragma once

#include <string>

// Tells the service manager that started this process its state ("READY=1", "STOPPING=1") through the
// socket named in NOTIFY_SOCKET; nothing happens when no manager asked for it.
void SWSystemdNotify(const std::string& state);
