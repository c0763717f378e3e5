/*
 * Declares the KR6 reader, whose query takes each company-1 printer's running totals as its print
 * counts and returns 0 for the copy and fax columns.
 */
#pragma once

#include <string>

#include "ZEM/Engine/localdevices/CKRDBConnection.h"

// The KR6 reader: the printers' own running totals; copies and faxes count 0.
class CKR6DBConnection : public CKRDBConnection {
  public:
    // The columns carry the same names and order as the KR5 query's, so the row reader asks for
    // PrintMonoCount and the rest without knowing the version.
    static constexpr const char* kQuery =
        "SELECT PrinterKey, AssetNumber, ConnectionType, ColorDevice, ManufacturerModel, "
        "Host, Port, Location, "
        "TotalBWCount AS PrintMonoCount, TotalColorCount AS PrintColorCount, "
        "0 AS CopyMonoCount, 0 AS CopyColorCount, 0 AS FaxMonoCount "
        "FROM tblPrinters WHERE CompanyId = 1";

    explicit CKR6DBConnection(KRDataObjectFactory factory, std::string objectsFolder = std::string());
    ~CKR6DBConnection() override = default;
};
