#include "tests/integration/UpdateTestServer.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/SWWinHTTP2.h"

namespace fs = std::filesystem;

UpdateTestServer::UpdateTestServer() = default;

UpdateTestServer::~UpdateTestServer() {
    mProcess.Stop();
}

bool UpdateTestServer::Start() {
    if (!TestMakeCertificates(mCerts.Path())) {
        return false;
    }
    SWWinHTTP2::SetDefaultCAFile(mCerts.File("ca.pem"));
    std::vector<std::string> argv = {ZEM_TEST_PYTHON,
                                     std::string(ZEM_SOURCE_DIR) + "/tests/servers/update_server.py",
                                     "serve",
                                     "--store",
                                     mDir.File("store"),
                                     "--cert",
                                     mCerts.File("server.pem"),
                                     "--key",
                                     mCerts.File("server.key")};
    if (!mProcess.Start(argv, mDir.File("server.err"))) {
        return false;
    }
    std::string line = mProcess.ReadLine(15000);
    if (line.rfind("PORT ", 0) != 0) {
        return false;
    }
    mPort = std::stoi(line.substr(5));
    return true;
}

void UpdateTestServer::SetAnswer(const std::string& json) {
    TestWriteFile(mDir.File("store/answer.json"), json);
}

std::vector<std::string> UpdateTestServer::Kept(const std::string& suffix) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(mDir.File("store"))) {
        std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            names.push_back(entry.path().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> UpdateTestServer::Downloads() const {
    std::vector<std::string> names;
    if (!TestFileExists(mDir.File("store/downloads.log"))) {
        return names;
    }
    std::istringstream lines(TestReadFile(mDir.File("store/downloads.log")));
    for (std::string line; std::getline(lines, line);) {
        names.push_back(line);
    }
    return names;
}
