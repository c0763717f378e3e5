// KRSNMP: the device walk tool's walk of a whole MIB, value by value.
#include "ScanEngine/KRSNMP.h"
#include "ScanEngine/KRSNMPValueFormat.h"

namespace {

constexpr const char* kDefaultStart = "1.3.6.1";

}  // namespace

KRSNMPResult KRSNMP::MIBWalk(const char* startOid, bool stopAtEnd, KRSNMPWalkCallback callback,
                             void* userData) {
    // Requires a successful InitializeEngine with an open session.
    if (!mblnInitialised || !mSession) {
        return KRSNMP_NOT_INITIALISED;
    }
    if (!callback) {
        return KRSNMP_FAILURE;
    }
    KRSNMPOidValue start;
    // A start OID that does not parse silently falls back to the default, and hasStart stays
    // false, so stopAtEnd is then ignored.
    const bool hasStart = startOid && KRSNMPParseOid(startOid, start);
    if (!hasStart) {
        KRSNMPParseOid(kDefaultStart, start);
    }
    const std::string startText = KRSNMPFormatOid(start.data(), start.size());
    mLog("KRSNMP::MIBWalk - Starting at OID %s", startText.c_str());
    mLastStatus = 0;

    static const WalkTexts kTexts = {"KRSNMP::MIBWalk - Call to get_bulk() failed. Status: %d",
                                     "KRSNMP::MIBWalk - get_bulk() succeeded but returned 0 values",
                                     "KRSNMP::MIBWalk - Setting last seed. OID %s"};
    // Each get-bulk asks for up to ten variables.
    constexpr int kMaxRepetitions = 10;
    // The walk must move forward: an OID at or before the previous one (the start OID for the first) would
    // let a broken agent keep it going for ever.
    KRSNMPOidValue previous = start;
    std::string previousText;
    return mintWalk(
        start, kMaxRepetitions, kTexts,
        [&](const netsnmp_variable_list& variable,
            const KRSNMPOidValue* seed) -> std::optional<KRSNMPResult> {
            // An exception value, such as the end of the agent's MIB, ends the walk with success.
            if (KRSNMPIsException(variable)) {
                mLog("KRSNMP::MIBWalk - %s - Reached the end of the table ", previousText.c_str());
                return KRSNMP_SUCCESS;
            }
            // seed is the last OID of the previous reply; getting it back means the agent made no
            // progress.
            if (seed &&
                KRSNMPCompareOid(variable.name, variable.name_length, seed->data(), seed->size()) == 0) {
                mLog(
                    "KRSNMP::MIBWalk - Retrieved the same value as our last seed.  THIS SHOULD NEVER HAPPEN");
                return KRSNMP_SAME_SEED;
            }
            // Example: after 1.3.6.1.2.1.1.5.0, a reply of 1.3.6.1.2.1.1.3.0 compares at or below
            // it and stops the walk. A first variable equal to the start OID stops it too.
            if (KRSNMPCompareOid(variable.name, variable.name_length, previous.data(), previous.size()) <=
                0) {
                mLog(
                    "KRSNMP::MIBWalk - The agent returned an OID that does not increase after %s; "
                    "the walk stops.",
                    previousText.empty() ? startText.c_str() : previousText.c_str());
                return KRSNMP_SAME_SEED;
            }
            // Example: starting at 1.3.6.1.2.1.1, the variable 1.3.6.1.2.1.2.1.0 lies outside the
            // subtree and ends the walk with success, without a callback.
            if (hasStart && stopAtEnd && !KRSNMPOidStartsWith(variable.name, variable.name_length, start)) {
                mLog("KRSNMP::MIBWalk - Current value (%s)is NOT in the same table", startText.c_str());
                return KRSNMP_SUCCESS;
            }
            // previous advances only for values that are handed to the callback.
            previous.assign(variable.name, variable.name + variable.name_length);
            previousText = KRSNMPFormatOid(variable.name, variable.name_length);
            const std::string value = KRSNMPFormatWalkValue(variable);
            // A true return stops with success; nullopt lets mintWalk go on to the next variable.
            if (callback(previousText.c_str(), value.c_str(), variable.type,
                         KRSNMPWalkTypeName(variable.type), userData)) {
                return KRSNMP_SUCCESS;
            }
            return std::nullopt;
        });
}
