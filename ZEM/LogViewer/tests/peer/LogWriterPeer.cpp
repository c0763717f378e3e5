// Keeps a log file open and appends "line <n>" to it through the programs' logger every few milliseconds,
// until it is killed or a minute has passed:
//   zemlogview_test_writer <log file>
// Prints "ready" once the first line is written.
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "common/SWLogger.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zemlogview_test_writer <log file>\n";
        return 2;
    }
    SWLogger logger(argv[1], false, true, false);
    if (!logger.IsOpen()) {
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int line = 1; std::chrono::steady_clock::now() < end; ++line) {
        logger.Write("line %d", line);
        if (line == 1) {
            std::cout << "ready" << std::endl;
        }
        usleep(5000);
    }
    return 0;
}
