/*
 * Runs the loopback peers of the integration tests as child processes and reads back what they
 * leave on disk. Each peer keeps its files in its own TestTempDir, which is removed on
 * destruction, and files are written under a temporary name and renamed into place. TestProcess
 * spawns a program with pipes on stdin and stdout and its stderr in a file. Server scripts report
 * their listening port with a "PORT n" line, which TestStartServerScript reads. Stopping closes
 * stdin, sends SIGTERM, waits, then kills, and the TestProcess destructor does this for every
 * wrapper.
 */
#include "tests/integration/HttpTestPeers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/SWFileOps.h"
#include "tests/peers/LoopbackAddress.h"

extern char** environ;

namespace {

const char* kPython = ZEM_TEST_PYTHON;
const std::string kServerScript = std::string(ZEM_SOURCE_DIR) + "/tests/servers/soap_server.py";

bool CanConnect(const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

}  // namespace

// mkdtemp replaces the XXXXXX in place and makes the folder for the owner only; on failure mPath
// stays empty and the destructor removes nothing.
TestTempDir::TestTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zemtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
        mPath = pattern;
    }
}

// The error_code form keeps remove_all from throwing out of a destructor.
TestTempDir::~TestTempDir() {
    if (!mPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
}

// The rename replaces any existing file in one step, so a server reading it sees the old content
// or the whole new content, never a partial write.
void TestWriteFile(const std::string& path, const std::string& content) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << content;
    }
    std::filesystem::rename(temporary, path);
}

// A missing file gives an empty string.
std::string TestReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool TestFileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// getline drops each newline; a last line without one is still returned.
std::vector<std::string> TestReadLines(const std::string& path) {
    std::istringstream text(TestReadFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The listing's error text is not looked at; each name returned is joined to folder to make a
// path.
std::vector<std::string> TestFilesEndingIn(const std::string& folder, const std::string& suffix) {
    SWFileOps::ListFilter filter;
    filter.suffix = suffix;
    std::vector<std::string> names;
    std::string error;
    SWFileOps::ListFolder(folder, filter, names, error);
    for (std::string& name : names) {
        name = folder + "/" + name;
    }
    return names;
}

TestProcess::~TestProcess() {
    Stop();
}

// Both pipes are O_CLOEXEC so the child keeps only the ends dup2 puts on its stdin and stdout;
// stderr goes to stderrPath, made 0600 and truncated.
bool TestProcess::Start(const std::vector<std::string>& argv, const std::string& stderrPath) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a path; the child ends are closed in
    // the parent either way, and a failed spawn closes the parent ends through Stop.
    int rc = posix_spawn(&mPid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    mStdin = in[1];
    mStdout = out[0];
    if (rc != 0) {
        mPid = -1;
        Stop();
        return false;
    }
    return true;
}

// Bytes read past the newline stay in mBuffered for the next call; a poll that times out or is
// interrupted loops back to the deadline check, and end of output returns empty even when a
// partial line is buffered.
std::string TestProcess::ReadLine(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mBuffered.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || mStdout < 0) {
            return "";
        }
        pollfd fd{mStdout, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[256];
        ssize_t n = read(mStdout, chunk, sizeof(chunk));
        if (n <= 0) {
            return "";
        }
        mBuffered.append(chunk, static_cast<size_t>(n));
    }
    size_t end = mBuffered.find('\n');
    std::string line = mBuffered.substr(0, end);
    mBuffered.erase(0, end + 1);
    return line;
}

// Closing stdin comes first as the child's signal to end, then SIGTERM; waitpid is polled 100
// times 50 ms apart, up to 5 s, before SIGKILL and a blocking wait. Every field is reset, so a
// second call does nothing.
void TestProcess::Stop() {
    if (mStdin >= 0) {
        close(mStdin);
        mStdin = -1;
    }
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = waitpid(mPid, &status, WNOHANG) == mPid;
            if (!ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!ended) {
            kill(mPid, SIGKILL);
            waitpid(mPid, &status, 0);
        }
        mPid = -1;
    }
    if (mStdout >= 0) {
        close(mStdout);
        mStdout = -1;
    }
}

// Example: the line "PORT 43117" gives 43117; a time-out gives an empty line and 0, and the prefix
// followed by no number makes stoi throw.
int TestStartServerScript(TestProcess& process, const std::vector<std::string>& argv,
                          const std::string& errors) {
    if (!process.Start(argv, errors)) {
        return 0;
    }
    std::string line = process.ReadLine(15000);
    return line.rfind("PORT ", 0) == 0 ? std::stoi(line.substr(5)) : 0;
}

// TLS is chosen by a non-empty cert; the record folder is made before the script starts.
bool TestSoapServer::Start(const std::string& routesJson, const std::string& cert, const std::string& key) {
    mTls = !cert.empty();
    SetRoutes(routesJson);
    mkdir(mDir.File("record").c_str(), 0700);
    std::vector<std::string> argv = {
        kPython,    kServerScript,      "serve", "--routes", mDir.File("routes.json"),
        "--record", mDir.File("record")};
    if (mTls) {
        argv.insert(argv.end(), {"--cert", cert, "--key", key});
    }
    mPort = TestStartServerScript(mProcess, argv, mDir.File("server.err"));
    return mPort != 0;
}

void TestSoapServer::SetRoutes(const std::string& routesJson) {
    TestWriteFile(mDir.File("routes.json"), routesJson);
}

std::string TestSoapServer::BaseURL() const {
    return std::string(mTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(mPort);
}

// Sorted by the names of the recorded .raw files, then each is read whole.
std::vector<std::string> TestSoapServer::Requests() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mDir.File("record"))) {
        if (entry.path().extension() == ".raw") {
            names.push_back(entry.path().string());
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> result;
    for (const std::string& name : names) {
        result.push_back(TestReadFile(name));
    }
    return result;
}

// make-ca prints nothing, so ReadLine returns when the program exits and closes stdout, or after
// 60 s; success is judged only by the files it leaves.
bool TestMakeCertificates(const std::string& folder) {
    TestProcess process;
    if (!process.Start({kPython, kServerScript, "make-ca", folder}, folder + "/make-ca.err")) {
        return false;
    }
    process.ReadLine(60000);  // no output: returns at the end of the program
    process.Stop();
    return TestFileExists(folder + "/server.pem") && TestFileExists(folder + "/selfsigned.pem");
}

// Binding to port 0 lets the kernel choose one, getsockname reads it back, and close releases it;
// a host that is not an IPv4 address, or a failed bind, gives 0.
int TestFreePort(const std::string& host) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        close(fd);
        return 0;
    }
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// The proxy takes the chosen port from its config file; -d keeps it in the foreground so mProcess
// holds the proxy itself.
bool TestTinyproxy::Start(const std::string& user, const std::string& password) {
    mHost = LoopbackAddressOfTest();
    mPort = TestFreePort(mHost);
    std::string config = "Port " + std::to_string(mPort) + "\nListen " + mHost +
                         "\nTimeout 10\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n";
    if (!user.empty()) {
        config += "BasicAuth " + user + " " + password + "\n";
    }
    TestWriteFile(mDir.File("tinyproxy.conf"), config);
    if (!mProcess.Start({"/usr/bin/tinyproxy", "-d", "-c", mDir.File("tinyproxy.conf")},
                        mDir.File("tinyproxy.log"))) {
        return false;
    }
    // Ready once a connect succeeds, polled 100 times 50 ms apart: about 5 s.
    for (int i = 0; i < 100; ++i) {
        if (CanConnect(mHost, mPort)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool TestNtlmProxy::Start(const std::string& user, const std::string& password) {
    mkdir(mDir.File("record").c_str(), 0700);
    mPort = TestStartServerScript(
        mProcess,
        {kPython, std::string(ZEM_SOURCE_DIR) + "/tests/servers/ntlm_proxy.py", "--user", user, "--password",
         password, "--log", mDir.File("verdicts.log"), "--record", mDir.File("record")},
        mDir.File("proxy.err"));
    return mPort != 0;
}

std::vector<std::string> TestNtlmProxy::Verdicts() const {
    return TestReadLines(mDir.File("verdicts.log"));
}
