#pragma once

#include <string>
#include <vector>

// Gives up, for the rest of the process, everything a process that only reads files does not need: every
// capability but the kept ones, new sockets (the network among them), starting programs, and every way to
// change something outside its own memory. Files open for reading only: no write, create or truncate; nothing
// is renamed, removed, linked or made, no mode, owner, time or attribute changes. No other process is
// signalled, traced, read or reprioritised; no account, capability, namespace or mount changes; no keys,
// shared memory of the system, BPF programs or performance counters. No right can be gained back afterwards
// (no new privileges). Refused calls fail with an error (EACCES for opens, EPERM else, ENOSYS for calls the
// C library has older stand-ins for); none ends the process. Where the kernel has Landlock, a second layer
// refuses the same changes to files, tracing and (from ABI 6) signals outside the process. False with the
// reason when any of it could not be done. Called while the process has one thread: capabilities and Landlock
// hold for the calling thread, the filter and no new privileges for every thread.
bool SWConfineToReading(const std::vector<int>& keptCapabilities, std::string& errorText);
