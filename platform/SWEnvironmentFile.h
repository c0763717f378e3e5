#pragma once

#include <string>
#include <vector>

// The machine's environment for services ("/etc/environment"): "NAME=value" lines, the value optionally in
// single or double quotes, "#" comments and blank lines skipped, an "export " in front allowed.

// The proxy variables of the file (http_proxy, https_proxy, no_proxy, in either case) as "NAME=value", in
// file order, a later line of the same name replacing an earlier one. A missing or unreadable file gives
// none.
std::vector<std::string> SWReadProxyEnvironment(const std::string& path = "/etc/environment");

// The proxy variables of an account as its login session has them: the machine's file first, then the
// account's "~/.config/environment.d/*.conf" files in name order (at most 64, each a regular file of the
// account or root of at most 64 KiB), a later file's variable replacing an earlier one. No link below the
// home is followed, and a folder holding more than 1024 names is passed over whole; passedOver then names
// the folder and why it was not read (empty when nothing was passed over, a missing folder included).
// Values are taken as written ("${...}" is not expanded). False, with nothing read, for a name that is no
// account here.
bool SWReadAccountProxyEnvironment(const std::string& account, std::vector<std::string>& variables,
                                   std::string& passedOver,
                                   const std::string& machineFile = "/etc/environment");
