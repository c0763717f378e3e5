#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// One counter of a Canon device. Counts are unsigned 32-bit on the wire and their sums may pass that, so
// they are held in 64 bits; "absent" is a state of its own, never a count.
class CPCACounterValue {
  public:
    CPCACounterValue() = default;
    explicit CPCACounterValue(uint64_t value) : mPresent(true), mValue(value) {}
    virtual ~CPCACounterValue() = default;

    bool Present() const { return mPresent; }
    uint64_t Value() const { return mValue; }

    // Absent adds nothing; adding to an absent value sets it; absent plus absent stays absent.
    CPCACounterValue& operator+=(const CPCACounterValue& other);
    friend CPCACounterValue operator+(CPCACounterValue a, const CPCACounterValue& b) { return a += b; }

  private:
    bool mPresent = false;
    uint64_t mValue = 0;
};

// The four descriptor bytes of a counter and its value, as one counter service reports them.
struct CPCACounterEntry {
    uint8_t Type = 0;
    uint8_t Media = 0;
    uint8_t Size = 0;
    uint8_t Color = 0;
    uint64_t Value = 0;
};

// The counters one service reported, in the device's order.
struct CPCAServiceCounters {
    uint32_t Service = 0;
    std::vector<CPCACounterEntry> Entries;

    // The value of the last counter with this descriptor; absent when none has it.
    CPCACounterValue Lookup(uint8_t type, uint8_t media, uint8_t size, uint8_t color) const;
};

// The page counts summed from the machine, print and copy services.
class CPCACounters {
  public:
    virtual ~CPCACounters() = default;

    void mAddMachineService(const CPCAServiceCounters& service);
    void mAddPrintService(const CPCAServiceCounters& service);
    void mAddCopyService(const CPCAServiceCounters& service);

    // Sub-counter types with their values, in the order the device table gets them.
    std::vector<std::pair<int, CPCACounterValue>> SubCounters() const;

    CPCACounterValue GrandTotal;
    CPCACounterValue TotalMono;
    CPCACounterValue ColorTotal;
    CPCACounterValue Total2;
    CPCACounterValue TotalMono2;
    CPCACounterValue TotalColor2;
    CPCACounterValue SmallColorPart;
    CPCACounterValue LargeColorPart;
    CPCACounterValue A3DLT;
    CPCACounterValue Duplexed;
    CPCACounterValue TotalPrint;
    CPCACounterValue PrintMono;
    CPCACounterValue PrintColor;
    CPCACounterValue TotalCopies;
    CPCACounterValue CopierMono;
    CPCACounterValue CopierColor;
    CPCACounterValue SmallSizeMono;
    CPCACounterValue SmallSizeColor;
    CPCACounterValue LargeSizeMono;
    CPCACounterValue LargeSizeColor;
};
