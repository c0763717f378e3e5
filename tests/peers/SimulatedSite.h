#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// The C++ side of simsite.py: the printers it serves, as name=address pairs of ZEM_SIM_PRINTERS, in its
// order. Empty outside a simulated site.
inline std::vector<std::pair<std::string, std::string>> SimulatedPrinters() {
    std::vector<std::pair<std::string, std::string>> out;
    const char* value = std::getenv("ZEM_SIM_PRINTERS");
    const std::string list = std::string(value ? value : "") + ",";
    size_t start = 0;
    for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
        const std::string item = list.substr(start, comma - start);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        start = comma + 1;
    }
    return out;
}

// An SNMPv3 user of the site's snmpd, with the codes of the scan settings (security level 1 to 3; auth 1
// none, 2 MD5, 3 SHA; privacy 1 none, 2 DES, 4 AES-128, 20 AES-192, 21 AES-256).
struct SimulatedV3User {
    std::string Name;
    int Level;
    int Auth;
    int Privacy;
    std::string AuthKey;
    std::string PrivacyKey;
};

// One user of every protocol pair snmpd serves, the two with short pass phrases included.
inline std::vector<SimulatedV3User> SimulatedV3Users() {
    std::vector<SimulatedV3User> users = {{"zem-noauth", 1, 1, 1, "", ""},
                                          {"zem-md5", 2, 2, 1, "auth-md5-pass", ""},
                                          {"zem-sha", 2, 3, 1, "auth-sha-pass", ""},
                                          {"zem-short-md5", 3, 2, 2, "abcde", "fghij"},
                                          {"zem-short-sha", 3, 3, 21, "short", "tiny"}};
    const std::pair<std::string, int> privs[] = {{"des", 2}, {"aes128", 4}, {"aes192", 20}, {"aes256", 21}};
    for (const auto& [auth, authCode] : {std::pair<std::string, int>{"md5", 2}, {"sha", 3}}) {
        for (const auto& [priv, privCode] : privs) {
            const std::string tag = auth + "-" + priv;
            users.push_back(
                {"zem-" + tag, 3, authCode, privCode, "auth-" + tag + "-pass", "priv-" + tag + "-pass"});
        }
    }
    return users;
}
