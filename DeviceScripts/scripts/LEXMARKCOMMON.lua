--Key:LEXMARKCOMMON
--Ver:1.0.0
-- Lexmark printers (enterprise 641), and the ones Lexmark builds for other makers, who name themselves.

LexmarkCommon = { Enterprise = "1.3.6.1.4.1.641", Vendor = "Lexmark" }

RegisterVendorProfile(LexmarkCommon.Enterprise, LexmarkCommon)
