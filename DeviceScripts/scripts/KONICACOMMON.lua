--Key:KONICACOMMON
--Ver:1.0.0
-- Konica Minolta printers (enterprise 18334).

KonicaCommon = { Enterprise = "1.3.6.1.4.1.18334", Vendor = "Konica Minolta" }

RegisterVendorProfile(KonicaCommon.Enterprise, KonicaCommon)
