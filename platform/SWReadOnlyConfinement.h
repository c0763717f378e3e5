#pragma once

#include <string>
#include <vector>

// Gives up, for the rest of the process, what a process that only reads files does not need: every
// capability but the kept ones, new sockets (the network among them) and starting programs. No right can be
// gained back afterwards (no new privileges). False with the reason when any of it could not be done.
bool SWConfineToReading(const std::vector<int>& keptCapabilities, std::string& errorText);
