#pragma once

#include <string>
#include <vector>

// The machine's environment for services ("/etc/environment"): "NAME=value" lines, the value optionally in
// single or double quotes, "#" comments and blank lines skipped, an "export " in front allowed.

// The proxy variables of the file (http_proxy, https_proxy, no_proxy, in either case) as "NAME=value", in
// file order, a later line of the same name replacing an earlier one. A missing or unreadable file gives
// none.
std::vector<std::string> SWReadProxyEnvironment(const std::string& path = "/etc/environment");
