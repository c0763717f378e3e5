/*
 * Serves a scripted CPCA responder over UDP. Start binds the listening socket, and a reply socket
 * as well when ReplyFrom is set, then runs mServe on its own thread. mServe waits for each
 * datagram, counts it and builds the answer with mReply from the public settings. It then applies
 * WrongBlockReplies, Alter and ReplyDelay and sends the answer back to the sender. The destructor
 * sets mStop and joins the thread before closing the sockets.
 */
#include "tests/peers/FakeCPCADevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads a big-endian 16-bit value from bytes at and at+1; the caller must make sure both bytes
// exist.
uint16_t U16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]));
}

void PutU16(std::string& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value & 0xFF);
}

// Appends value as four big-endian bytes, so 1000 gives 00 00 03 E8.
void AppendU32(std::string& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

}  // namespace

FakeCPCADevice::FakeCPCADevice(std::string address, uint16_t port)
    : mAddress(std::move(address)), mPort(port) {}

// The thread is joined before the sockets close, so mServe never polls or sends on a closed
// descriptor. It notices mStop within one 50 ms poll or one 20 ms delay step.
FakeCPCADevice::~FakeCPCADevice() {
    mStop = true;
    if (mThread.joinable()) {
        mThread.join();
    }
    for (int fd : {mSocket, mReplySocket}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

namespace {

// Returns a UDP socket bound to address and port, or -1 when the address is not dotted IPv4 or the
// bind fails. Port 0 lets the kernel pick the port.
int BoundSocket(const std::string& address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (fd < 0 || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

}  // namespace

bool FakeCPCADevice::Start() {
    mSocket = BoundSocket(mAddress, mPort);
    if (mSocket < 0) {
        return false;
    }
    // The thread starts only after both sockets exist, because mServe reads mReplySocket to choose
    // which socket sends.
    if (!ReplyFrom.empty()) {
        mReplySocket = BoundSocket(ReplyFrom, 0);
        if (mReplySocket < 0) {
            return false;
        }
    }
    mThread = std::thread([this] { mServe(); });
    return true;
}

// Copies the request's first 20 bytes as the reply header, then sets the status at bytes 18-19 and
// the body length at bytes 8-9. Unknown commands, and a command 6 shorter than 33 bytes, get
// status 1 and a body of 12 zero bytes.
std::string FakeCPCADevice::mReply(const std::string& request) {
    std::string reply = request.substr(0, 20);
    const uint16_t command = U16(request, 4);
    uint16_t status = 1;
    std::string body(12, '\0');  // bytes 20 to 31
    if (command == 1) {
        status = ProbeStatus;
        body.clear();
        body.push_back('\0');
    } else if (command == 4) {
        status = SerialStatus;
        body.resize(6);
        body.push_back(static_cast<char>(Serial.size()));
        body += Serial;
    } else if (command == 6 && request.size() >= 33) {
        // The service number comes from bytes 25-26 (high half) and 27-28 (low half), so 00 00 00
        // 65 gives 101.
        const uint32_t service = static_cast<uint32_t>(U16(request, 25)) << 16 | U16(request, 27);
        // A value of 3 in bytes 6-7 asks for counter definitions; any other value asks for counter
        // values.
        const bool definitions = U16(request, 6) == 3;
        static const Service kNone;
        const auto found = Services.find(service);
        const Service& answer = found == Services.end() ? kNone : found->second;
        status = definitions ? answer.DefinitionStatus : answer.ValueStatus;
        // Byte 11 of the body holds the counter count, and each counter adds four bytes, so three
        // counters make a 24-byte body.
        body[11] = static_cast<char>(answer.Counters.size());
        for (const Counter& c : answer.Counters) {
            if (definitions) {
                body += std::string{static_cast<char>(c.Type), static_cast<char>(c.Media),
                                    static_cast<char>(c.Size), static_cast<char>(c.Color)};
            } else {
                AppendU32(body, c.Value);
            }
        }
    }
    PutU16(reply, 18, status);
    reply += body;
    // The length is written after the body is appended, so it covers exactly the bytes that follow
    // the header.
    PutU16(reply, 8, static_cast<uint16_t>(body.size()));
    return reply;
}

void FakeCPCADevice::mServe() {
    while (!mStop) {
        pollfd entry{mSocket, POLLIN, 0};
        // The 50 ms time-out keeps the loop checking mStop while no request arrives.
        if (poll(&entry, 1, 50) <= 0) {
            continue;
        }
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            recvfrom(mSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Receive errors and datagrams shorter than the 20-byte header are dropped without being
        // counted. This also keeps mReply's reads inside the request.
        if (got < 20) {
            continue;
        }
        // The request is counted before Silent is checked, so Requests() includes requests that
        // get no answer.
        ++mRequests;
        if (Silent) {
            continue;
        }
        const std::string request(buffer, static_cast<size_t>(got));
        std::string reply = mReply(request);
        if (WrongBlockReplies > 0) {
            --WrongBlockReplies;
            // Adds 40 to bytes 6-7, which are echoed from the request; the sum wraps at 16 bits.
            PutU16(reply, 6, static_cast<uint16_t>(U16(reply, 6) + 40));
        }
        if (Alter) {
            Alter(request, reply);
        }
        // Waiting on this thread holds back later datagrams, which queue in the socket. The 20 ms
        // steps let destruction cut the wait short.
        const auto sendAt = std::chrono::steady_clock::now() + ReplyDelay;
        while (!mStop && std::chrono::steady_clock::now() < sendAt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Sending from mReplySocket makes the answer come from a different port than the one the
        // request went to.
        sendto(mReplySocket >= 0 ? mReplySocket : mSocket, reply.data(), reply.size(), 0,
               reinterpret_cast<sockaddr*>(&from), length);
    }
}

// Service 101's first three counters (1000, 300, 200) equal the sums of the matching counters in
// services 501 and 505: 700+300, 150+150 and 100+100.
void FillTypicalCanonCounters(FakeCPCADevice& device) {
    device.Services[101].Counters = {Pages(2, 3, 1000), Pages(2, 4, 300), Pages(2, 5, 200), Pages(3, 3, 600),
                                     Pages(4, 3, 200),  Pages(3, 4, 100), Pages(3, 5, 50),  Pages(4, 4, 75),
                                     Pages(4, 5, 25),   {4, 2, 4, 3, 40}, {4, 2, 3, 3, 60}};
    device.Services[501].Counters = {Pages(2, 3, 700), Pages(2, 4, 150), Pages(2, 5, 100)};
    device.Services[505].Counters = {Pages(2, 3, 300), Pages(2, 4, 150), Pages(2, 5, 100)};
}
