// Runs one program and reports what it alone used, for the benchmarks and the tests that report figures: a
// harness that measures its own child counts its own memory as well, since a child keeps the peak it had
// before exec.
//
//     rusage_exec <report file> <program> [argument...]
//
// Writes "wall=<s> user=<s> system=<s> peak_kib=<n> voluntary=<n> involuntary=<n> exit=<n>" to the report
// file and exits with the program's exit code (128 + signal when it died of one).
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <report file> <program> [argument...]\n", argv[0]);
        return 2;
    }
    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a wrapper killed at a test's limit takes the program along
        execv(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    const double wall = Now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::fprintf(report,
                 "wall=%.3f user=%.3f system=%.3f peak_kib=%ld voluntary=%ld involuntary=%ld exit=%d\n", wall,
                 Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, usage.ru_nvcsw,
                 usage.ru_nivcsw, code);
    std::fclose(report);
    return code;
}
