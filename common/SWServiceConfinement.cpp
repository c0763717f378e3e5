#include "common/SWServiceConfinement.h"

#include <algorithm>

#include "platform/SWProductFolders.h"
#include "platform/SWSystemdServiceManager.h"

std::string SWServiceConfinement(const std::string& capabilities,
                                 const std::vector<std::string>& writableFolders) {
    std::string text = "CapabilityBoundingSet=" + capabilities + "\n";
    text +=
        "NoNewPrivileges=yes\n"
        "ProtectSystem=strict\n"
        "ProtectHome=read-only\n"
        "PrivateTmp=yes\n"
        "PrivateDevices=yes\n"
        "ProtectKernelTunables=yes\n"
        "ProtectKernelModules=yes\n"
        "ProtectKernelLogs=yes\n"
        "ProtectControlGroups=yes\n"
        "ProtectClock=yes\n"
        "ProtectHostname=yes\n"
        "ProtectProc=invisible\n"
        // getifaddrs and the resolver ask the kernel over netlink.
        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
        "RestrictNamespaces=yes\n"
        "RestrictRealtime=yes\n"
        "RestrictSUIDSGID=yes\n"
        "LockPersonality=yes\n"
        "MemoryDenyWriteExecute=yes\n"
        "SystemCallArchitectures=native\n"
        "SystemCallFilter=@system-service\n"
        "SystemCallFilter=~@privileged @resources\n"
        // Only lowers what a process holds: a child that reads others' files gives up the rest with it.
        "SystemCallFilter=capset\n"
        // Both only take rights away: the desktop database's reader closes the files to changes with
        // Landlock, and filters the system calls of all its threads at once through seccomp(2), which prctl
        // cannot.
        "SystemCallFilter=landlock_create_ruleset landlock_add_rule landlock_restrict_self seccomp\n"
        "SystemCallErrorNumber=EPERM\n"
        "UMask=0077\n"
        // Named objects; kept across stops, as the other service and the administrator share them.
        "RuntimeDirectory=";
    text += SWProductFolders::kRunFolderName;
    text +=
        "\n"
        "RuntimeDirectoryMode=0700\n"
        "RuntimeDirectoryPreserve=yes\n";
    for (const std::string& folder : writableFolders) {
        // A path from the settings never adds a line of its own.
        if (folder.empty() || folder[0] != '/' ||
            std::any_of(folder.begin(), folder.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
            continue;
        }
        // '-': a folder gone since the service was installed does not keep it from starting.
        text += "ReadWritePaths=" + SWSystemdServiceManager::PathWord("-" + folder) + "\n";
    }
    return text;
}
