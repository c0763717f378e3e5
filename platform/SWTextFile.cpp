/*
 * Thin forwarders to SWFileOps for whole-file reads and atomic replacement; the overloads without
 * error text pass a local string and discard what it receives.
 */
#include "platform/SWTextFile.h"

#include "platform/SWFileOps.h"

bool SWTextFile::Read(const std::string& path, std::string& text) {
    std::string ignored;
    return SWFileOps::ReadFile(path, text, ignored);
}

// Shares the one replacement path of the four-argument form, so both overloads behave alike.
bool SWTextFile::WriteAtomic(const std::string& path, const std::string& text, mode_t mode) {
    std::string ignored;
    return WriteAtomic(path, text, mode, ignored);
}

bool SWTextFile::WriteAtomic(const std::string& path, const std::string& text, mode_t mode,
                             std::string& errorText) {
    return SWFileOps::ReplaceFile(path, text, mode, errorText);
}
