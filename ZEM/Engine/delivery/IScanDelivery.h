#pragma once

class CScanDataUpload;

// Sends a finished scan to the management server. The scan cycle lets the scan's one upload write the scan
// document and hands the upload over; from then on the document belongs to the delivery, which packs it,
// sends it and removes it.
class IScanDelivery {
  public:
    virtual ~IScanDelivery() = default;
    // True when the server stored this scan's own file.
    virtual bool Deliver(CScanDataUpload& upload) = 0;
};
