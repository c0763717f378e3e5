/*
 * Splits an http or https URL into the parts a request needs, using libcurl's URL API. SWCrackUrl
 * screens the raw bytes, has curl parse the text, then reads scheme, host, port, path and query
 * one at a time through GetPart, checking each against its limit. The caller's parts is assigned
 * only after every check passed, so a false return leaves it unchanged.
 */
#include "common/SWUrl.h"

#include <curl/curl.h>

#include <memory>

namespace {

constexpr size_t kMaxHost = 255;
constexpr size_t kMaxPath = 2048;

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Copies one part out of the handle. curl's string is released by the CurlText guard on every
// path. Returns false, with value untouched, when curl reports the part absent or unreadable.
bool GetPart(CURLU* url, CURLUPart what, std::string& value, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, what, &raw, flags) != CURLUE_OK) {
        return false;
    }
    CurlText text(raw);
    value = raw != nullptr ? raw : "";
    return true;
}

}  // namespace

bool SWCrackUrl(const std::string& url, SWUrlParts& parts) {
    // Control characters and blanks never belong in a URL; curl would otherwise accept some of them.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    SWUrlParts result;
    if (!GetPart(handle.get(), CURLUPART_SCHEME, result.scheme)) {
        return false;
    }
    if (result.scheme != "http" && result.scheme != "https") {
        return false;
    }
    result.https = result.scheme == "https";
    if (!GetPart(handle.get(), CURLUPART_HOST, result.host) || result.host.empty() ||
        result.host.size() > kMaxHost) {
        return false;
    }
    std::string port;
    if (!GetPart(handle.get(), CURLUPART_PORT, port, CURLU_DEFAULT_PORT)) {
        return false;
    }
    unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) {
        return false;
    }
    result.port = static_cast<uint16_t>(number);
    std::string path;
    std::string query;
    // The result is ignored on purpose: a missing path leaves the string empty, and the next step
    // turns that into "/".
    GetPart(handle.get(), CURLUPART_PATH, path);
    if (path.empty()) {
        path = "/";
    }
    // The query stays part of the request: an endpoint configured with one must reach the server as written.
    if (GetPart(handle.get(), CURLUPART_QUERY, query) && !query.empty()) {
        path += "?" + query;
    }
    if (path.size() > kMaxPath) {
        return false;
    }
    result.path = path;
    parts = result;
    return true;
}
