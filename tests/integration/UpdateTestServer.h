#pragma once

#include <string>
#include <vector>

#include "platform/SWFolders.h"
#include "tests/integration/HttpTestPeers.h"

// tests/servers/update_server.py over HTTPS with the test authority, and a private set of folders and
// settings for the updater and the update helper pointed at it.
class UpdateTestServer {
  public:
    UpdateTestServer();
    ~UpdateTestServer();

    bool Start();
    int Port() const { return mPort; }
    std::string BaseURL() const { return "https://127.0.0.1:" + std::to_string(mPort); }
    // The test authority that signed the server's certificate, for the setting ServerCAFile.
    std::string CAFile() const { return mCerts.File("ca.pem"); }
    // The answer.json of update_server.py.
    void SetAnswer(const std::string& json);
    // Paths of the kept calls whose names end in the suffix, in call order.
    std::vector<std::string> Kept(const std::string& suffix) const;
    // Names of the files fetched so far, in order.
    std::vector<std::string> Downloads() const;

    // The settings file and folders below the test's own temporary folder.
    const TestTempDir& Dir() const { return mDir; }
    std::string SettingsFile() const { return mDir.File("ZEM.reg"); }

  private:
    TestTempDir mDir;
    TestTempDir mCerts;
    TestProcess mProcess;
    int mPort = 0;
};
