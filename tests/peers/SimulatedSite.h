#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// The C++ side of simsite.py: the printers it serves, as name=address pairs of ZEM_SIM_PRINTERS, in its
// order. Empty outside a simulated site.
inline std::vector<std::pair<std::string, std::string>> SimulatedPrinters() {
    std::vector<std::pair<std::string, std::string>> out;
    const char* value = std::getenv("ZEM_SIM_PRINTERS");
    const std::string list = std::string(value ? value : "") + ",";
    size_t start = 0;
    for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
        const std::string item = list.substr(start, comma - start);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        start = comma + 1;
    }
    return out;
}
