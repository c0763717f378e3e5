#pragma once

#include <cstdint>

// When the updater's worker checks on its own: at the first one-minute time-out, then every checkInterval
// time-outs. A manual check starts the count again.
class CUpdateSchedule {
  public:
    explicit CUpdateSchedule(int32_t checkInterval) : mintCheckInterval(checkInterval) {}

    void OnManualCheck() { mintTicks = 0; }
    // One time-out; true when an automatic check is due (automatic: AutomaticUpdates is 1).
    bool OnTimeout(bool automatic) {
        ++mintTicks;
        bool due = automatic && (mintTicks == mintCheckInterval || mintTicks == 0);
        if (mintTicks >= mintCheckInterval) {
            mintTicks = 0;
        }
        return due;
    }

  private:
    int32_t mintCheckInterval;
    int32_t mintTicks = -1;
};
