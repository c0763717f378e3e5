/*
 * Connects to a printer's raw print port, sends the counter job and parses the single reply line
 * into blank, black and colour page counts. A deadline set with mSetDeadline bounds each network
 * step: each one checks it first and cuts its wait to the time left. Callers connect, then query.
 * The query resets the counts to -1 and clears UnfitValues first, so a failed read leaves -1.
 */
#include "ScanEngine/plugins/psreader/CXerox8400.h"

#include <strings.h>

#include <chrono>
#include <limits>

namespace {

// What a value text starts with: digits (leading zeros allowed), read up to the first other character.
enum class Value { Missing, Count, TooLarge };

// Reads digits up to the first other character, so "12abc" gives 12. The bound is checked after
// each digit, which int64 holds safely: "2147483648" turns TooLarge at its last digit. count is
// written only on Count.
Value CountOf(std::string_view text, int32_t& count) {
    int64_t number = 0;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        number = number * 10 + (text[digits] - '0');
        if (number > std::numeric_limits<int32_t>::max()) {
            return Value::TooLarge;
        }
        ++digits;
    }
    if (digits == 0) {
        return Value::Missing;
    }
    count = static_cast<int32_t>(number);
    return Value::Count;
}

// Case-insensitive and whole-key: the length check stops "blacks" from matching "black".
bool SameKey(std::string_view key, const char* name) {
    return key.size() == std::char_traits<char>::length(name) &&
           strncasecmp(key.data(), name, key.size()) == 0;
}

}  // namespace

bool CXerox8400::mblnConnect(const std::string& address, int seconds) {
    int error = 0;
    if (mblnOutOfTime()) {
        mClose();
        return false;
    }
    return mConnection.Connect(address, mPort, mWithinDeadline(std::chrono::seconds(seconds)), error);
}

bool CXerox8400::mblnQueryCounters(int seconds) {
    if (!mConnection.Connected()) {
        return false;
    }
    BlackCount = BlankCount = ColorCount = -1;
    UnfitValues.clear();
    int error = 0;
    // An empty job counts as a failed query, and nothing is sent.
    if (mJob.empty() || mblnOutOfTime() ||
        !mConnection.SendAll(mJob, mWithinDeadline(std::chrono::seconds(seconds)), error)) {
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
    if (mblnOutOfTime()) {
        return false;
    }
    // Waits at most `seconds` for each piece of data and 2 × `seconds` for the whole line, each
    // cut to the deadline.
    const auto line =
        mConnection.ReadLine(mReplyLine, kMaxReplyChars, mWithinDeadline(std::chrono::seconds(seconds)),
                             mWithinDeadline(std::chrono::seconds(2 * seconds)), error);
    return line == SWSocket::SWTcpConnection::Line::Complete && !mReplyLine.empty();
}

void CXerox8400::mParseReply() {
    std::string_view rest(mReplyLine);
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string_view piece = rest.substr(0, end);
        // A last piece with no ';' empties rest, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = piece.substr(0, equals);
        int32_t* count = SameKey(key, "blank")   ? &BlankCount
                         : SameKey(key, "black") ? &BlackCount
                         : SameKey(key, "color") ? &ColorCount
                                                 : nullptr;
        // Unknown keys are skipped, and a repeated key keeps its last readable value. Only
        // TooLarge values are kept for logging, the first three at most.
        if (count && CountOf(piece.substr(equals + 1), *count) == Value::TooLarge &&
            UnfitValues.size() < kMaxUnfitValues) {
            UnfitValues.emplace_back(piece);
        }
    }
}
