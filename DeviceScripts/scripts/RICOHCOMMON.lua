--Key:RICOHCOMMON
--Ver:1.0.0
-- Ricoh printers and those of its brands, which name themselves (enterprise 367).

RicohCommon = { Enterprise = "1.3.6.1.4.1.367", Vendor = "Ricoh" }

RegisterVendorProfile(RicohCommon.Enterprise, RicohCommon)
