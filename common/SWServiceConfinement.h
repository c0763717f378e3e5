#pragma once

#include <string>
#include <vector>

// systemd's sandboxing for the unit of one of our services: root without root's rights, a read-only
// system, and each right kept only where the service's job needs it. Lines for the drop-in's [Service]
// section.
//
// A service writes only its product folders, the settings file's folder and the logs folder (given
// as writableFolders, which must exist when the service starts), and the named objects below /run/korvane.
// Homes stay readable, for a print-tracking database there. The service keeps only the capabilities it names
// (capabilities, systemd's words separated by blanks; empty keeps none). A service that must run work
// unconfined starts it through systemd-run in a transient unit of its own.
std::string SWServiceConfinement(const std::string& capabilities,
                                 const std::vector<std::string>& writableFolders);
