#pragma once

#include <string>

#include "ZEM/Engine/CScanResults.h"

// Sends a finished scan to the management server. The scan cycle writes the scan document first and hands
// it over; from then on the document belongs to the delivery, which packs it, sends it and removes it.
class IScanDelivery {
  public:
    virtual ~IScanDelivery() = default;
    // True when the server stored at least one file.
    virtual bool Deliver(const CScanResults& results, const std::string& documentPath) = 0;
};
