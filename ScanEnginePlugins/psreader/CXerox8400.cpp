/*
 * Reads a device's page counters over one connection. mblnConnect opens it on mPort.
 * mblnQueryCounters then sends the job text, reads a single reply line and parses its
 * ';'-separated key=value pieces into BlackCount, BlankCount and ColorCount. Each query first sets
 * all three counts to -1, so a failed step, or a count the reply leaves out, reads as -1.
 */
#include "ScanEnginePlugins/psreader/CXerox8400.h"

#include <strings.h>

#include <chrono>

namespace {

// The count a value text starts with (leading zeros allowed); -1 when it starts with no digit or has
// more digits than a count can hold.
int64_t CountOf(std::string_view value) {
    int64_t count = 0;
    size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
        // Stops before a 19th digit, because 18 digits always fit in int64_t and the product below
        // can't overflow. For example, "0042" gives 42, "12x" gives 12 and "x" gives -1.
        if (digits == 18) {
            return -1;
        }
        count = count * 10 + (value[digits] - '0');
        ++digits;
    }
    return digits == 0 ? -1 : count;
}

// The length test comes first, so strncasecmp over key.size() compares the whole name: "Black"
// matches "black", but "blac" does not.
bool SameKey(std::string_view key, const char* name) {
    return key.size() == std::char_traits<char>::length(name) &&
           strncasecmp(key.data(), name, key.size()) == 0;
}

}  // namespace

bool CXerox8400::mblnConnect(const std::string& address, int seconds) {
    int error = 0;
    return mConnection.Connect(address, mPort, std::chrono::seconds(seconds), error);
}

bool CXerox8400::mblnQueryCounters(int seconds) {
    if (!mConnection.Connected()) {
        return false;
    }
    BlackCount = BlankCount = ColorCount = -1;
    int error = 0;
    if (mJob.empty() || !mConnection.SendAll(mJob, std::chrono::seconds(seconds), error)) {
        return false;
    }
    if (!mblnReadReply(seconds)) {
        return false;
    }
    mParseReply();
    return true;
}

bool CXerox8400::mblnReadReply(int seconds) {
    int error = 0;
    const auto line = mConnection.ReadLine(mReplyLine, kMaxReplyChars, std::chrono::seconds(seconds),
                                           std::chrono::seconds(2 * seconds), error);
    return line == SWSocket::SWTcpConnection::Line::Complete && !mReplyLine.empty();
}

void CXerox8400::mParseReply() {
    std::string_view rest(mReplyLine);
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string_view piece = rest.substr(0, end);
        // Without a further ';' the rest becomes empty, which ends the loop after this piece.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = piece.substr(0, equals);
        // Unknown keys and pieces without '=' are skipped, and a key given twice keeps its last
        // value. For example, "Black=120;Color=7;x" sets BlackCount to 120 and ColorCount to 7 and
        // leaves BlankCount at -1.
        int64_t* count = SameKey(key, "blank")   ? &BlankCount
                         : SameKey(key, "black") ? &BlackCount
                         : SameKey(key, "color") ? &ColorCount
                                                 : nullptr;
        if (count) {
            *count = CountOf(piece.substr(equals + 1));
        }
    }
}
