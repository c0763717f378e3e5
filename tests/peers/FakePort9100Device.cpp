/*
 * Emulates a raw print port over TCP. Start binds and listens, then mServe runs on its own thread
 * and accepts connections one after another. Each connection goes to mAnswer unless CloseAtOnce is
 * set. mAnswer collects the job, publishes it under mLock for Job(), sends the Reply pieces and
 * then ends the connection as End says. The destructor sets mStop, joins the thread, then closes
 * the listener.
 */
#include "tests/peers/FakePort9100Device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// Waits up to `milliseconds` for the socket to become readable.
bool Readable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0;
}

}  // namespace

FakePort9100Device::FakePort9100Device(std::string address, uint16_t port)
    : mAddress(std::move(address)), mPort(port) {}

FakePort9100Device::~FakePort9100Device() {
    mStop = true;
    if (mThread.joinable()) {
        mThread.join();
    }
    if (mListener >= 0) {
        close(mListener);
    }
}

bool FakePort9100Device::Start() {
    mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // SO_REUSEADDR lets a new device bind the same port while an earlier connection on it is still
    // closing.
    setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(mPort);
    if (mListener < 0 || inet_pton(AF_INET, mAddress.c_str(), &local.sin_addr) != 1 ||
        bind(mListener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(mListener, 8) != 0) {
        return false;
    }
    mThread = std::thread([this] { mServe(); });
    return true;
}

std::string FakePort9100Device::Job() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mJob;
}

// Connections are served one at a time; a second client waits in the backlog of 8 until the
// current connection is closed.
void FakePort9100Device::mServe() {
    while (!mStop) {
        if (!Readable(mListener, 50)) {
            continue;
        }
        const int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            if (!CloseAtOnce) {
                mAnswer(connection);
            }
            close(connection);
        }
    }
}

void FakePort9100Device::mAnswer(int connection) {
    std::string job;
    // Reading stops at the first %%EOF, after 5 s, or on stop. If the peer closes or fails first,
    // the function returns and mJob keeps the previous job.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!mStop && job.find("%%EOF") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        if (!Readable(connection, 50)) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;
        }
        job.append(buffer, static_cast<size_t>(got));
    }
    {
        // The lock is taken because Job() is read from the test's own thread.
        std::lock_guard<std::mutex> guard(mLock);
        mJob = job;
    }
    // Each piece is its own write, followed by a 30 ms pause. MSG_NOSIGNAL makes a closed peer
    // give a failed send instead of SIGPIPE.
    for (const std::string& piece : Reply) {
        send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const std::string endless(1024, 'x');
    // Close leaves at once. Endless writes 1 KiB blocks until a send fails, Trickle writes one x
    // per TrickleEvery, and StayOpen reads and discards until the reader closes.
    while (!mStop && End != Ending::Close) {
        if (End == Ending::Endless) {
            if (send(connection, endless.data(), endless.size(), MSG_NOSIGNAL) < 0) {
                return;
            }
        } else if (End == Ending::Trickle) {
            const auto next = std::chrono::steady_clock::now() + TrickleEvery;
            while (!mStop && std::chrono::steady_clock::now() < next) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (send(connection, "x", 1, MSG_NOSIGNAL) < 0) {
                return;
            }
        } else if (Readable(connection, 50)) {
            char buffer[256];
            if (recv(connection, buffer, sizeof buffer, 0) <= 0) {
                return;  // the reader closed
            }
        }
    }
}
