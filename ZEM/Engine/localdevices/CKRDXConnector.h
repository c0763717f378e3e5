#pragma once

#include <string>
#include <vector>

#include "ZEM/Engine/localdevices/IKRDataObject.h"
#include "ZEM/Engine/results/CScanDevice.h"

// Reads the printers the print-tracking product tracks on this machine (KR6 when installed, else KR5), turns
// each usable one into a CScanDevice with up to five page counters, and keeps those that pass the site's
// LocalFilter. One connector serves one call of the scan cycle. Nothing here throws.
class CKRDXConnector {
  public:
    enum PatternKind { kExact = 0, kPrefix = 1, kSuffix = 2, kContains = 3 };
    struct Pattern {
        std::string text;  // upper case
        int kind = kExact;
        bool operator==(const Pattern&) const = default;
    };

    // factory: the product's data objects (none: the SQLite stand-in on the product's settings, run in a
    // reader process beside this program);
    // objectsFolder: where the handshake memory lives (empty: the platform's folder of named objects).
    explicit CKRDXConnector(KRDataObjectFactory factory = nullptr, std::string objectsFolder = std::string());
    virtual ~CKRDXConnector() = default;

    // Bounds of the printer query (time, the scan's stop, rows, bytes, memory) and of each text field read.
    void SetQueryLimits(const KRQueryLimits& limits) { mLimits = limits; }

    // Appends the local printers that pass the filter; false when the database could not be read to the
    // end, a query that reached one of its limits among them. Neither version installed, or a query that
    // the database refused, is not a failure.
    bool DoScan(const std::string& filter);
    std::vector<CScanDevice> GetDevices() const { return mDevices; }

    // "*" alone or anywhere in the list: no filtering. Otherwise each comma-separated piece is an exact
    // text, "X*" a prefix, "*X" a suffix, "*X*" a part; "IP" and "NOIP" test whether a row has an address.
    void ParseLocalFilter(const std::string& filter);
    const std::vector<Pattern>& Patterns() const { return mPatterns; }
    bool mblnMatchesLocalFilter(bool hasAddress, const std::string& port) const;
    // Converts the recordset's current row and keeps it when it passes; a failed read of a field is
    // handed back.
    KRDataResult mProcessSingleRecord(const IKRRecordset& records);

  private:
    KRDataObjectFactory mFactory;
    std::string mstrObjectsFolder;
    KRQueryLimits mLimits;
    std::vector<CScanDevice> mDevices;
    std::vector<Pattern> mPatterns;
};
