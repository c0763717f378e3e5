/*
 * Runs the update server script as a child process over HTTPS, using certificates made fresh for
 * each instance, and reads and writes files in its store folder. Start must return true before
 * Port or BaseURL mean anything, and the destructor stops the process. SetAnswer writes the file
 * the script answers from; Kept and Downloads read back what it recorded there.
 */
#include "tests/integration/UpdateTestServer.h"

UpdateTestServer::UpdateTestServer() = default;

UpdateTestServer::~UpdateTestServer() {
    mProcess.Stop();
}

bool UpdateTestServer::Start() {
    if (!TestMakeCertificates(mCerts.Path())) {
        return false;
    }
    std::vector<std::string> argv = {ZEM_TEST_PYTHON,
                                     std::string(ZEM_SOURCE_DIR) + "/tests/servers/update_server.py",
                                     "serve",
                                     "--store",
                                     mDir.File("store"),
                                     "--cert",
                                     mCerts.File("server.pem"),
                                     "--key",
                                     mCerts.File("server.key")};
    mPort = TestStartServerScript(mProcess, argv, mDir.File("server.err"));
    // A port of 0 from the start helper is taken as a failed start.
    return mPort != 0;
}

void UpdateTestServer::SetAnswer(const std::string& json) {
    TestWriteFile(mDir.File("store/answer.json"), json);
}

std::vector<std::string> UpdateTestServer::Kept(const std::string& suffix) const {
    return TestFilesEndingIn(mDir.File("store"), suffix);
}

std::vector<std::string> UpdateTestServer::Downloads() const {
    return TestReadLines(mDir.File("store/downloads.log"));
}
