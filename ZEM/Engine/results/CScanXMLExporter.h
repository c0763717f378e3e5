#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "ScanEngine/KRSystemTime.h"
#include "ZEM/Engine/results/CScanExporter.h"
#include "common/XmlUtils.h"

// The scan document the server reads: UTF-16LE with a byte-order mark, LF line ends, a fixed element order.
// The file is flushed after the site id, after the header and after each device, so a document cut short
// holds whole devices; every write is checked.
class CScanXMLExporter : public CScanExporter {
  public:
    explicit CScanXMLExporter(const CScanResults& results) : CScanExporter(results) {}
    explicit CScanXMLExporter(CScanResults&&) = delete;
    // Closes an open file without ending the document.
    ~CScanXMLExporter() override = default;

    bool Open(const std::string& path, bool hideAddresses, std::string& errorText) override;
    bool WriteDevice(int index, std::string& errorText) override;
    bool Close(std::string& errorText) override;

    // A text value of the document: XmlUtils::Escape, so a multi-line LCD text arrives as one line.
    static std::string EscapeXML(std::string_view text) { return XmlUtils::Escape(text); }
    // "%f" of the calendar fields as a date; empty when the year is 0 or the fields are not a date.
    static std::string FormatSystemTime(const KRSystemTime& time);

  private:
    bool mblnWriteHeader(std::string& errorText);
    std::string mstrDevice(const CScanDevice& device) const;
    // Writes the text as UTF-16LE and flushes; false with an error text when the file took it not.
    bool mblnWrite(std::u16string_view text, std::string& errorText);

    std::ofstream mFile;
    std::string mstrPath;
};
