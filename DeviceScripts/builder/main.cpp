// zemscriptbuilder --output devices.dat --version N [--core] script.lua... [--device script.lua...]
// Packs device scripts into an enciphered script database. The scripts after --core are core scripts, whose
// keys must be the names the engine loads; those after --device (or before either) are device scripts. The
// script cipher's key and IV are the program's defaults unless the environment sets ScriptCipherKey and
// ScriptCipherIV (hex).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "DeviceScripts/builder/CDeviceScriptsBuilder.h"
#include "common/SWCipherKeys.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: zemscriptbuilder --output FILE --version NUMBER [--core] SCRIPT.lua... "
                 "[--device SCRIPT.lua...]\n");
    return 2;
}

bool ReadEnvironment(const std::string& name, std::string& value) {
    const char* text = std::getenv(name.c_str());
    if (!text) {
        return false;
    }
    value = text;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    std::string versionText;
    std::vector<std::pair<std::string, DeviceScriptKind>> scripts;
    DeviceScriptKind kind = DeviceScriptKind::Device;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--output" && i + 1 < argc) {
            output = argv[++i];
        } else if (argument == "--version" && i + 1 < argc) {
            versionText = argv[++i];
        } else if (argument == "--core") {
            kind = DeviceScriptKind::Core;
        } else if (argument == "--device") {
            kind = DeviceScriptKind::Device;
        } else if (argument.rfind("--", 0) == 0) {
            return Usage();
        } else {
            scripts.emplace_back(argument, kind);
        }
    }
    char* end = nullptr;
    const long version = versionText.empty() ? -1 : std::strtol(versionText.c_str(), &end, 10);
    if (output.empty() || scripts.empty() || version < 0 || version > 0x7FFFFFFF || *end != '\0') {
        return Usage();
    }
    CDeviceScriptsBuilder builder(SWCipherKeys::Script(ReadEnvironment));
    for (const auto& [path, scriptKind] : scripts) {
        if (!builder.mblnAddFile(path, scriptKind)) {
            std::fprintf(stderr, "zemscriptbuilder: %s\n", builder.GetErrorText().c_str());
            return 1;
        }
    }
    if (!builder.mblnWrite(output, static_cast<int>(version))) {
        std::fprintf(stderr, "zemscriptbuilder: %s\n", builder.GetErrorText().c_str());
        return 1;
    }
    return 0;
}
