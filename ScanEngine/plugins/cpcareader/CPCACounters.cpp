/*
 * Turns the counters a device's services report into page totals that stay absent when nothing was
 * reported for them. Each service's entries are found by their four descriptor bytes, and the
 * helpers here always ask for the one media code. The machine service assigns the machine totals.
 * The print and copy services add onto their fields, so those fields sum over every service of a
 * kind that is read into the same object.
 */
#include "ScanEngine/plugins/cpcareader/CPCACounters.h"

namespace {

// The device's descriptor codes; the plug-in only ever asks for this media.
constexpr uint8_t kMedia = 2;
constexpr uint8_t kPages = 0x17;
constexpr uint8_t kDuplex = 4;
constexpr uint8_t kAllSizes = 2;
constexpr uint8_t kSmall = 3;
constexpr uint8_t kLarge = 4;
constexpr uint8_t kMono = 3;
constexpr uint8_t kColorA = 4;
constexpr uint8_t kColorB = 5;

CPCACounterValue V(const CPCAServiceCounters& service, uint8_t type, uint8_t size, uint8_t color) {
    return service.Lookup(type, kMedia, size, color);
}

}  // namespace

CPCACounterValue& CPCACounterValue::operator+=(const CPCACounterValue& other) {
    // Absent plus 5 gives 5, and 3 plus absent stays 3, so a sum is absent only when every part of
    // it is.
    if (other.mPresent) {
        mValue = mPresent ? mValue + other.mValue : other.mValue;
        mPresent = true;
    }
    return *this;
}

CPCACounterValue CPCAServiceCounters::Lookup(uint8_t type, uint8_t media, uint8_t size, uint8_t color) const {
    CPCACounterValue found;
    for (const CPCACounterEntry& entry : Entries) {
        // The loop does not stop at a match, so a later entry with the same descriptor overrides
        // an earlier one.
        if (entry.Type == type && entry.Media == media && entry.Size == size && entry.Color == color) {
            found = CPCACounterValue(entry.Value);
        }
    }
    return found;
}

void CPCACounters::mAddMachineService(const CPCAServiceCounters& s) {
    TotalMono = V(s, kPages, kAllSizes, kMono);
    ColorTotal = V(s, kPages, kAllSizes, kColorA) + V(s, kPages, kAllSizes, kColorB);
    // With mono absent and colour 7, GrandTotal is 7 rather than absent.
    GrandTotal = TotalMono + ColorTotal;
    A3DLT = V(s, kPages, kLarge, kMono) + V(s, kPages, kLarge, kColorA) + V(s, kPages, kLarge, kColorB);
    // Only the small and large size descriptors are summed here; the all-sizes descriptor is left
    // out.
    Duplexed = V(s, kDuplex, kLarge, kMono) + V(s, kDuplex, kLarge, kColorA) +
               V(s, kDuplex, kLarge, kColorB) + V(s, kDuplex, kSmall, kMono) +
               V(s, kDuplex, kSmall, kColorA) + V(s, kDuplex, kSmall, kColorB);
    SmallSizeMono = V(s, kPages, kSmall, kMono);
    LargeSizeMono = V(s, kPages, kLarge, kMono);
    SmallColorPart = V(s, kPages, kSmall, kColorA);
    SmallSizeColor = V(s, kPages, kSmall, kColorB) + SmallColorPart;
    LargeColorPart = V(s, kPages, kLarge, kColorA);
    LargeSizeColor = V(s, kPages, kLarge, kColorB) + LargeColorPart;
    // Large sheets count twice in the three totals below.
    TotalMono2 = SmallSizeMono + LargeSizeMono + LargeSizeMono;
    TotalColor2 = SmallSizeColor + LargeSizeColor + LargeSizeColor;
    // The colour parts are added again here, not taken from TotalColor2, and large colour sheets
    // are doubled in the same way.
    Total2 = TotalMono2 + SmallSizeColor + LargeSizeColor + LargeSizeColor;
}

void CPCACounters::mAddPrintService(const CPCAServiceCounters& s) {
    // += keeps what earlier print services gave, and ColorA plus ColorB forms the colour part, as
    // in the machine totals.
    PrintMono += V(s, kPages, kAllSizes, kMono);
    PrintColor += V(s, kPages, kAllSizes, kColorA) + V(s, kPages, kAllSizes, kColorB);
    TotalPrint = PrintMono + PrintColor;
}

void CPCACounters::mAddCopyService(const CPCAServiceCounters& s) {
    CopierMono += V(s, kPages, kAllSizes, kMono);
    CopierColor += V(s, kPages, kAllSizes, kColorA) + V(s, kPages, kAllSizes, kColorB);
    TotalCopies = CopierMono + CopierColor;
}

std::vector<std::pair<int, CPCACounterValue>> CPCACounters::SubCounters() const {
    // The integers are the sub-counter types of the device table, so changing one moves its value
    // to another slot.
    return {{14, TotalMono},      {1, PrintMono},      {2, PrintColor},      {16, TotalPrint},
            {3, CopierMono},      {4, CopierColor},    {17, TotalCopies},    {6, A3DLT},
            {8, Duplexed},        {22, SmallSizeMono}, {23, SmallSizeColor}, {24, LargeSizeMono},
            {25, LargeSizeColor}, {30, TotalMono2},    {31, TotalColor2},    {29, Total2}};
}
