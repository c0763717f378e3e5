#include "ZEM/Administrator/ZEMAdminStrings.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<int, const char*>, 5> kStrings{{
    {1, "Product version:"},
    {4, "DAT version:"},
    {5, "About"},
    {9, "devices.dat"},
    {1099, "OK"},
}};

}  // namespace

std::string LoadResourceString(int id) {
    for (const auto& [key, text] : kStrings) {
        if (key == id) {
            return text;
        }
    }
    return std::string();
}
