#pragma once

#include <cstdint>
#include <string>

// The parts of an http or https URL that a request needs.
struct SWUrlParts {
    std::string scheme;  // "http" or "https", lower case
    std::string host;
    uint16_t port = 0;  // the scheme's default when the URL names none
    std::string path;   // path with the query, "/" when the URL has none; no fragment
    bool https = false;
};

// Splits an absolute http(s) URL. False for other schemes, a missing host, a host longer than 255 characters,
// a path longer than 2048 characters or text that is not a URL at all.
bool SWCrackUrl(const std::string& url, SWUrlParts& parts);
