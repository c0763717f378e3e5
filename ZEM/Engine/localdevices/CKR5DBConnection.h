#pragma once

#include <string>

#include "ZEM/Engine/localdevices/CKRDBConnection.h"

// The KR5 reader: each printer's physical pages summed over its jobs by kind (transaction code 1 print,
// 2 copy, 3 fax; colour 0 mono, any other colour). The sums are total()'s, in floating point: SUM() fails
// the whole query on a count that overflows 64 bits, and every printer would be lost with it; a printer's
// counts are held to 32 bits when read anyway.
class CKR5DBConnection : public CKRDBConnection {
  public:
    static constexpr const char* kQuery =
        "SELECT PrinterKey, AssetNumber, ConnectionType, ColorDevice, ManufacturerModel, "
        "Host, Port, Location, "
        "(SELECT total(PhysicalPageCount) FROM tblJobs "
        "WHERE tblJobs.PrinterId = tblPrinters.PrinterId AND Color = 0 AND TransactionCode = 1) "
        "AS PrintMonoCount, "
        "(SELECT total(PhysicalPageCount) FROM tblJobs "
        "WHERE tblJobs.PrinterId = tblPrinters.PrinterId AND Color <> 0 AND TransactionCode = 1) "
        "AS PrintColorCount, "
        "(SELECT total(PhysicalPageCount) FROM tblJobs "
        "WHERE tblJobs.PrinterId = tblPrinters.PrinterId AND Color = 0 AND TransactionCode = 2) "
        "AS CopyMonoCount, "
        "(SELECT total(PhysicalPageCount) FROM tblJobs "
        "WHERE tblJobs.PrinterId = tblPrinters.PrinterId AND Color <> 0 AND TransactionCode = 2) "
        "AS CopyColorCount, "
        "(SELECT total(PhysicalPageCount) FROM tblJobs "
        "WHERE tblJobs.PrinterId = tblPrinters.PrinterId AND TransactionCode = 3) "
        "AS FaxMonoCount "
        "FROM tblPrinters WHERE companyId = 1";

    explicit CKR5DBConnection(KRDataObjectFactory factory, std::string objectsFolder = std::string());
    ~CKR5DBConnection() override = default;
};
