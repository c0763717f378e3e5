#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Peers for integration tests: all of them listen on 127.0.0.1 only and are stopped by their destructor.

// A private temporary folder, removed with everything in it.
class TestTempDir {
  public:
    TestTempDir();
    ~TestTempDir();
    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;
    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

  private:
    std::string mPath;
};

void TestWriteFile(const std::string& path, const std::string& content);
std::string TestReadFile(const std::string& path);
bool TestFileExists(const std::string& path);
// The lines of a file; none when it is missing.
std::vector<std::string> TestReadLines(const std::string& path);
// Paths of the files in the folder whose names end in the suffix, in name order; none when it is missing.
std::vector<std::string> TestFilesEndingIn(const std::string& folder, const std::string& suffix);

// A child process without a shell; its stdin is a pipe that is closed to ask it to end.
class TestProcess {
  public:
    TestProcess() = default;
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;
    bool Start(const std::vector<std::string>& argv, const std::string& stderrPath);
    // The first stdout line, waiting at most timeoutMs; empty on time-out or end of output.
    std::string ReadLine(int timeoutMs);
    void Stop();

  private:
    pid_t mPid = -1;
    int mStdin = -1;
    int mStdout = -1;
    std::string mBuffered;
};

// Starts a server script that prints "PORT <n>" once it listens; returns n, 0 when it did not.
int TestStartServerScript(TestProcess& process, const std::vector<std::string>& argv,
                          const std::string& errors);

// The scripted HTTP(S) server of tests/servers/soap_server.py.
class TestSoapServer {
  public:
    // An empty cert gives plain HTTP.
    bool Start(const std::string& routesJson, const std::string& cert = "", const std::string& key = "");
    void SetRoutes(const std::string& routesJson);
    int Port() const { return mPort; }
    std::string BaseURL() const;
    // Exact bytes of every request received so far, in arrival order.
    std::vector<std::string> Requests() const;

  private:
    TestTempDir mDir;
    TestProcess mProcess;
    int mPort = 0;
    bool mTls = false;
};

// Test certificate authority: ca.pem, server.pem/.key for 127.0.0.1, selfsigned.pem/.key.
bool TestMakeCertificates(const std::string& folder);

// tinyproxy on a free loopback port; with a user, Basic authentication is required.
class TestTinyproxy {
  public:
    bool Start(const std::string& user = "", const std::string& password = "");
    int Port() const { return mPort; }
    std::string Address() const { return mHost + ":" + std::to_string(mPort); }

  private:
    TestTempDir mDir;
    TestProcess mProcess;
    // tinyproxy takes the port it is told: on a loopback address of the test's own, no other process takes
    // that port between its pick and tinyproxy's bind.
    std::string mHost = "127.0.0.1";
    int mPort = 0;
};

// The NTLM proxy of tests/servers/ntlm_proxy.py: offers Negotiate and NTLM, accepts only the user given (as
// typed: "jane" or "CORP\\jane") with its password, then forwards to loopback origins.
class TestNtlmProxy {
  public:
    bool Start(const std::string& user, const std::string& password);
    std::string Address() const { return "127.0.0.1:" + std::to_string(mPort); }
    // Its verdicts so far: "NEGOTIATE", "NTLM OK <domain>\\<user>", "NTLM FAIL <why>".
    std::vector<std::string> Verdicts() const;

  private:
    TestTempDir mDir;
    TestProcess mProcess;
    int mPort = 0;
};

// A loopback port that nothing listens on (bound, then released), on host (127.0.0.0/8).
int TestFreePort(const std::string& host = "127.0.0.1");
