#pragma once

#include <string>

#include "ZEM/Engine/results/CScanResults.h"

// Writes one scan to a file: Open once, WriteDevice for 0, 1, 2 ... until one fails, Close once. Reads the
// results it was given, which must outlive it.
class CScanExporter {
  public:
    explicit CScanExporter(const CScanResults& results) : mResults(results) {}
    explicit CScanExporter(CScanResults&&) = delete;
    virtual ~CScanExporter() = default;

    CScanExporter(const CScanExporter&) = delete;
    CScanExporter& operator=(const CScanExporter&) = delete;

    // False with an error text when the file cannot be created or its start cannot be written.
    virtual bool Open(const std::string& path, bool hideAddresses, std::string& errorText) = 0;
    virtual int GetDeviceCount() const { return static_cast<int>(mResults.Devices.size()); }
    // Note the sense: TRUE MEANS FAILURE (with an error text), so a caller stops at the first true.
    virtual bool WriteDevice(int index, std::string& errorText) = 0;
    // Ends the document. True only when everything written since Open reached the file.
    virtual bool Close(std::string& errorText) = 0;

  protected:
    bool mblnHideAddresses = false;
    const CScanResults& mResults;
};
