#include "platform/SWEnvironmentFile.h"

#include <algorithm>
#include <fstream>

namespace {

constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "no_proxy",
                                           "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"};

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

std::vector<std::string> SWReadProxyEnvironment(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> result;
    std::string line;
    while (std::getline(file, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("export ", 0) == 0) {
            line = Trim(line.substr(7));
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string name = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        if (std::find(std::begin(kProxyVariables), std::end(kProxyVariables), name) ==
            std::end(kProxyVariables)) {
            continue;
        }
        auto same = [&name](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; };
        result.erase(std::remove_if(result.begin(), result.end(), same), result.end());
        result.push_back(name + "=" + value);
    }
    return result;
}
