--Key:BROTHERCOMMON
--Ver:1.0.0
-- Brother printers and print servers (enterprise 2435).

-- sysDescr names the print server ("Brother NC-7700w, Firmware Ver.1.06 ..."), not the printer.
BrotherCommon = { Enterprise = "1.3.6.1.4.1.2435", Vendor = "Brother", ModelInSysDescr = false }

RegisterVendorProfile(BrotherCommon.Enterprise, BrotherCommon)
