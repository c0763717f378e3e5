#pragma once

#include <string>
#include <vector>

// systemd's sandboxing for the unit of one of our services: root without root's rights, a read-only
// system, and each right kept only where the service's job needs it. Lines for the drop-in's [Service]
// section.
//
// Both services write only their product folders, the settings file's folder and the logs folder (given
// as writableFolders, which must exist when the service starts), and the named objects below /run/korvane.
// Homes stay readable, for a desktop database there. The engine keeps raw ICMP (CAP_NET_RAW) and reading
// files of other accounts (CAP_DAC_READ_SEARCH: a desktop database); the updater keeps no capability, and
// starts the update helper through systemd-run in a transient unit of its own, which dpkg's work needs
// unconfined.
std::string SWServiceConfinement(const std::string& serviceName,
                                 const std::vector<std::string>& writableFolders);
