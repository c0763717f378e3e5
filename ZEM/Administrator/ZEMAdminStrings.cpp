/*
 * Maps numeric string ids to fixed English texts through one constant table.
 */
#include "ZEM/Administrator/ZEMAdminStrings.h"

#include <utility>

namespace {

// The ids are not sorted (1099 precedes 151), so the table is searched entry by entry.
constexpr std::pair<int, const char*> kStrings[] = {
    {1, "Product version:"},
    {4, "DAT version:"},
    {5, "About"},
    {9, "devices.dat"},
    {1099, "OK"},
    {151, "Device Walk Tool"},
    {152, "IP address:"},
    {153, "Scan the device from the start"},
    {154, "Scan the device from an OID"},
    {155, "Start:"},
    {156, "Finish:"},
    {157, "Stop walk after OID stops matching"},
    {158, "&Advanced"},
    {159, "Walk"},
    {160,
     "Could not walk the device. It may not exist, "
     "not be SNMP or may require changes to the Advanced settings."},
    // Followed by what was refused and why.
    {161, "Could not walk the device. Could not create the walk file."},
    {162, "The walk is complete. Do you want to view the results?"},
    {163, "You must enter a valid IP address."},
    {1100, "Cancel"},
};

}  // namespace

std::string LoadResourceString(int id) {
    // This is a linear scan in which the first matching id wins. An id with no entry falls through
    // to the empty string.
    for (const auto& [key, text] : kStrings) {
        if (key == id) {
            return text;
        }
    }
    return std::string();
}
