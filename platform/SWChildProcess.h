#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SWFileDescriptor.h"

// Starting other programs with a fixed argument list: never through a shell, never with our open files,
// signal dispositions or signal mask.
class SWChildProcess {
  public:
    struct Result {
        bool started = false;
        bool timedOut = false;  // killed at the time limit
        int exitCode = -1;      // -1 when it ended by a signal
        int error = 0;          // errno when it could not be started
        std::string output;     // standard output, capped
    };

    // Who a detached program runs as; change false keeps ours.
    struct Identity {
        bool change = false;
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };

    // Runs argv[0] (an absolute path) with env and waits at most `limit`; past it the child is killed. With
    // withErrors its standard error joins the output, in the order written.
    static Result Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      std::chrono::milliseconds limit, bool withErrors = false);

    // Starts argv[0] in a session of its own, with "/" as working folder and /dev/null as standard
    // streams. It is not our child (double fork), so it outlives the caller and never stays our zombie.
    // Returns its pid, or 0 with errno in `error` (also when exec or the identity change failed).
    static pid_t SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               const Identity& identity, int& error);

    // Starts argv[0] (an absolute path) with env, its standard input and output one end of a socket pair
    // whose other end `talk` receives, its standard error /dev/null. Returns its pid, which the caller
    // must reap, or 0 with errno in `error`.
    static pid_t StartTalking(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              SWFileDescriptor& talk, int& error);

    // The kernel's start time of a process (clock ticks since boot), 0 when it does not exist or has
    // ended (a zombie counts as ended). A pid with another start time is another process.
    static uint64_t StartTime(pid_t pid);
};
