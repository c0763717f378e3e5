--Key:OKICOMMON
--Ver:1.0.0
-- OKI printers (enterprise 2001).

OkiCommon = { Enterprise = "1.3.6.1.4.1.2001", Vendor = "OKI" }

RegisterVendorProfile(OkiCommon.Enterprise, OkiCommon)
