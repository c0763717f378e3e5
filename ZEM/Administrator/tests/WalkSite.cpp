#include "ZEM/Administrator/tests/WalkSite.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Each dot-separated part goes through std::stoul, so an empty part (as in "1..3") or a non-number
// throws instead of being skipped.
std::vector<unsigned> ParseOid(const std::string& text) {
    std::vector<unsigned> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, '.')) {
        parts.push_back(static_cast<unsigned>(std::stoul(part)));
    }
    return parts;
}

// Two digits per byte; an odd last digit is dropped, so "414" gives "A".
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Printable octets as they are, anything else as 0x and upper-case hex.
std::string OctetText(const std::string& bytes) {
    // An empty string counts as printable and comes back empty; "\x01A" is not printable and
    // becomes "0x0141".
    const bool printable = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto octet = static_cast<unsigned char>(c);
        return octet >= 0x20 && octet <= 0x7E;
    });
    if (printable) {
        return bytes;
    }
    std::string text = "0x";
    for (char c : bytes) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        text += digits;
    }
    return text;
}

}  // namespace

ExpectedWalkFile ExpectedWalk(const std::string& recording) {
    ExpectedWalkFile walk;
    std::vector<WalkRecord>& records = walk.Records;
    // Binary mode keeps a CR in the line, so the trimming below removes it with the other trailing
    // blanks.
    std::ifstream file(recording, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        // snmpsim serves a value without the blanks that end its line.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
            line.pop_back();
        }
        const size_t first = line.find('|');
        // The value is everything after the second bar, so a '|' inside it stays part of the
        // value.
        const size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string oid = line.substr(0, first);
        const std::string type = line.substr(first + 1, second - first - 1);
        const std::string value = line.substr(second + 1);
        std::string name;
        std::string text;
        if (type == "2") {
            name = "Integer";
            // Rewriting through stoll normalises the value, so "007" becomes "7"; a non-number
            // throws.
            text = std::to_string(std::stoll(value));
        } else if (type == "4") {
            name = "OctetString";
            text = OctetText(value);
        } else if (type == "4x") {
            name = "OctetString";
            text = OctetText(FromHex(value));
        } else if (type == "6") {
            name = "ObjectID";
            text = value;
        } else if (type == "64") {
            name = "IpAddress";
            text = value;
        } else if (type == "65" || type == "70") {
            name = "Counter";
            text = std::to_string(std::stoull(value));
        } else if (type == "66") {
            name = "Gauge";
            text = std::to_string(std::stoull(value));
        } else if (type == "67") {
            name = "TimeTicks";
            text = std::to_string(std::stoull(value));
        } else {
            continue;  // no other type is recorded; a new one shows as a missing line
        }
        std::vector<unsigned> parts = ParseOid(oid);
        static const std::vector<unsigned> kWalkStart = {1, 3, 6, 1};
        if (parts <= kWalkStart) {
            continue;  // before where a walk starts
        }
        // An OID equal to or before the last kept one, such as 1.3.6.1.2.1.1.2 after
        // 1.3.6.1.2.1.1.5, ends reading; no later lines are looked at.
        if (!records.empty() && parts <= records.back().Oid) {
            walk.GoesBack = true;
            break;
        }
        // For example "1.3.6.1.2.1.1.1.0, OctetString, RO, fixed(Printer)".
        records.push_back({std::move(parts), oid + ", " + name + ", RO, fixed(" + text + ")"});
    }
    return walk;
}

std::vector<std::string> WalkFileLines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A missing file reads as empty text and yields no lines.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        // A last line that ends with a bare LF or nothing gets the marker; a file ending in CR LF
        // adds no empty last line.
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> LinesOf(const std::vector<WalkRecord>& records, bool goesBack) {
    std::vector<std::string> lines;
    for (const WalkRecord& record : records) {
        lines.push_back(record.Line);
    }
    if (goesBack) {
        lines.push_back(
            "Error occurred during walk. Timeout occurred or device is not a valid SNMP device: 7");
    }
    return lines;
}

std::string RecordingOf(const std::string& printer) {
    return std::string(ZEM_SOURCE_DIR) + "/tests/recordings/" + printer + ".snmprec";
}

bool InSimulatedSite() {
    const char* netns = std::getenv("ZEM_SIM_NETNS");
    // An empty value counts as unset.
    return netns && *netns;
}
