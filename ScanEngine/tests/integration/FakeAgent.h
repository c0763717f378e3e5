/*
 * Provides BER encoding and decoding helpers, plus a UDP agent on a free loopback port that serves
 * SNMP requests on its own thread. For each datagram, the agent reads the message's fields with
 * Read: version, community, PDU type, request ID and the requested OIDs. It then asks the test's
 * callback for a Reply and answers with a response PDU that echoes the version, community and
 * request ID. A silent Reply sends nothing, which is how tests cause time-outs. Requests counts
 * every datagram received, whether answered or not.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A v1/v2c agent on loopback that answers as the test tells it: the misbehaving agents a scan must survive.
namespace fakeagent {

using Bytes = std::string;
using Oid = std::vector<unsigned>;

// Lengths below 128 use the short form. Longer ones use 0x82 plus two big-endian bytes, so 300
// bytes of content give 82 01 2C; the content must stay below 65536 bytes.
inline Bytes Tlv(unsigned char tag, const Bytes& content) {
    Bytes out(1, static_cast<char>(tag));
    if (content.size() < 128) {
        out += static_cast<char>(content.size());
    } else {
        out += static_cast<char>(0x82);
        out += static_cast<char>(content.size() >> 8);
        out += static_cast<char>(content.size() & 0xFF);
    }
    return out + content;
}

inline Bytes EncodeOid(const Oid& parts) {
    // The first two arcs share one byte as 40 times the first plus the second, so 1.3 becomes 43;
    // the OID needs at least two arcs.
    Bytes out(1, static_cast<char>(parts[0] * 40 + parts[1]));
    for (size_t i = 2; i < parts.size(); ++i) {
        // Each later arc is written in base 128, highest group first, with 0x80 set on every byte
        // but the last; for example, 300 becomes 82 2C.
        Bytes sub(1, static_cast<char>(parts[i] & 0x7F));
        for (unsigned v = parts[i] >> 7; v; v >>= 7) {
            sub.insert(sub.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        }
        out += sub;
    }
    return Tlv(0x06, out);
}

inline Oid DecodeOid(const Bytes& content) {
    Oid parts;
    if (content.empty()) {
        return parts;
    }
    const auto first = static_cast<unsigned char>(content[0]);
    // Splits the combined first byte back into two arcs; 43 gives 1 and 3.
    parts = {first / 40u, first % 40u};
    unsigned value = 0;
    for (size_t i = 1; i < content.size(); ++i) {
        const auto byte = static_cast<unsigned char>(content[i]);
        // Gathers 7-bit groups until a byte without 0x80 closes an arc. Groups left over at the
        // end, with no closing byte, are dropped.
        value = (value << 7) | (byte & 0x7Fu);
        if (!(byte & 0x80)) {
            parts.push_back(value);
            value = 0;
        }
    }
    return parts;
}

// The value is a single content byte, so it reads as a positive BER INTEGER only from 0 to 127.
inline Bytes Integer(unsigned char value) {
    return Tlv(0x02, Bytes(1, static_cast<char>(value)));
}

// Content of the TLV at pos; pos moves past it.
inline Bytes Read(const Bytes& data, size_t& pos) {
    // When less than a tag and a length byte remain, Read returns empty and leaves pos unchanged;
    // mServe's binding loop relies on this to stop.
    if (pos + 2 > data.size()) {
        return {};
    }
    ++pos;
    size_t length = static_cast<unsigned char>(data[pos++]);
    // Long form: the low seven bits count the length bytes that follow, read big-endian, so 82 01
    // 2C gives 300.
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        length = 0;
        for (size_t i = 0; i < count && pos < data.size(); ++i) {
            length = (length << 8) | static_cast<unsigned char>(data[pos++]);
        }
    }
    // substr clips a length that runs past the end to the bytes present, while pos still moves by
    // the full length.
    Bytes content = data.substr(pos, length);
    pos += length;
    return content;
}

// What the agent sends back for one request: no reply at all, or an error status and variables (name and
// encoded value).
struct Reply {
    bool silent = false;
    int errorStatus = 0;
    std::vector<std::pair<Oid, Bytes>> variables;
};

constexpr unsigned char kGet = 0xA0;
constexpr unsigned char kGetNext = 0xA1;
constexpr unsigned char kGetBulk = 0xA5;

class FakeAgent {
  public:
    // answer: the reply for a request of the given PDU type (0xA0 get, 0xA1 get-next, 0xA5 get-bulk).
    explicit FakeAgent(std::function<Reply(unsigned char pduType)> answer)
        : FakeAgent([answer = std::move(answer)](unsigned char type, const std::vector<Oid>&) {
              return answer(type);
          }) {}
    // answer: the reply for a request of the given PDU type and the OIDs it asked for.
    explicit FakeAgent(std::function<Reply(unsigned char pduType, const std::vector<Oid>& requested)> answer)
        : mAnswer(std::move(answer)) {
        // The zeroed port asks the kernel for a free loopback port, which is read back so that
        // tests can point the scanner at Port().
        mSocket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { mServe(); });
    }
    ~FakeAgent() {
        mStop = true;
        mThread.join();
        close(mSocket);
    }
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    uint16_t Port() const { return mPort; }
    int Requests() const { return mRequests; }

  private:
    void mServe() {
        while (!mStop) {
            pollfd watch = {mSocket, POLLIN, 0};
            if (poll(&watch, 1, 50) <= 0) {
                continue;
            }
            // A UDP datagram longer than the buffer is cut to 2048 bytes before parsing.
            char buffer[2048];
            sockaddr_in from = {};
            socklen_t fromLength = sizeof from;
            const ssize_t got =
                recvfrom(mSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0) {
                continue;
            }
            // Counted before any parsing, so silent and malformed requests count as well.
            ++mRequests;
            size_t pos = 0;
            // Read takes the content of the outer sequence, and the fields inside it are then read
            // in order from position 0.
            const Bytes message = Read(Bytes(buffer, got), pos);
            pos = 0;
            const Bytes version = Read(message, pos);
            const Bytes community = Read(message, pos);
            // The PDU's tag byte is the request type passed to the callback; when nothing is left
            // it is 0.
            const unsigned char type = pos < message.size() ? static_cast<unsigned char>(message[pos]) : 0;
            const Bytes pdu = Read(message, pos);
            size_t inner = 0;
            const Bytes requestId = Read(pdu, inner);
            Read(pdu, inner);  // error status
            Read(pdu, inner);  // error index
            const Bytes list = Read(pdu, inner);
            std::vector<Oid> requested;
            // before starts out different from at, so the first pass runs. The loop ends at the
            // end of the list, or when Read made no progress on a truncated binding.
            for (size_t at = 0, before = 1; at < list.size() && at != before;) {
                before = at;
                const Bytes binding = Read(list, at);
                size_t name = 0;
                requested.push_back(DecodeOid(Read(binding, name)));
            }
            const Reply reply = mAnswer(type, requested);
            if (reply.silent) {
                continue;
            }
            Bytes bindings;
            for (const auto& [name, value] : reply.variables) {
                bindings += Tlv(0x30, EncodeOid(name) + value);
            }
            // The error index is 1 whenever the status is non-zero, pointing at the first binding.
            // The whole response is wrapped as a GetResponse PDU (0xA2).
            const Bytes body = Tlv(0x02, requestId) + Integer(static_cast<unsigned char>(reply.errorStatus)) +
                               Integer(reply.errorStatus ? 1 : 0) + Tlv(0x30, bindings);
            const Bytes answer = Tlv(0x30, Tlv(0x02, version) + Tlv(0x04, community) + Tlv(0xA2, body));
            sendto(mSocket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    std::function<Reply(unsigned char, const std::vector<Oid>&)> mAnswer;
    int mSocket = -1;
    uint16_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mRequests{0};
    std::thread mThread;
};

}  // namespace fakeagent
