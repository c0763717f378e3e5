// The text rules of the core scripts that read a printer's maker, model, firmware and serial number from
// sysDescr and hrDeviceDescr, and a supply's type from its name, in a bare state with COMMON.lua and the
// vendor profiles: the texts real agents write (invented models, versions and serial numbers of their
// shapes), where the order of the rules decides, and the longest texts an agent can send.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScanEngine/plugins/tests/PluginLuaState.h"

namespace {

const std::string kScripts = std::string(ZEM_SOURCE_DIR) + "/DeviceScripts/scripts/";

void LoadCoreScripts(PluginLuaState& lua) {
    for (const char* script : {"COMMON", "OKICOMMON", "BROTHERCOMMON", "XEROXCOMMON", "SAMSUNGCOMMON",
                               "RICOHCOMMON", "KONICACOMMON", "LEXMARKCOMMON"}) {
        ASSERT_EQ(lua.Run("dofile('" + kScripts + script + ".lua')"), "") << script;
    }
}

class CoreScriptTextRules : public ::testing::Test {
  protected:
    void SetUp() override { LoadCoreScripts(lua); }

    // Runs the expression on the text (a Lua long string), its result as text ("nil" for none).
    std::string Eval(const std::string& expression, const std::string& text) {
        return lua.Run("local text = [==[" + text + "]==] Out = tostring(" + expression + ")");
    }

    PluginLuaState lua;
};

}  // namespace

TEST_F(CoreScriptTextRules, ModelFromSysDescr) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Xerox AltaLink C8045; SS 100.002.057.09608, NC 100.002.09608", "Xerox AltaLink C8045"},
        {"TOSHIBA e-STUDIO338CS version CXTZJ.230.307 kernel 4.11.12 All-N-1", "TOSHIBA e-STUDIO338CS"},
        {"KONICA MINOLTA bizhub C3110", "KONICA MINOLTA bizhub C3110"},
        {"Samsung ML-2850 Series OS 1.01.15.47 02-10-2010;Engine 1.01.25", "Samsung ML-2850 Series"},
        {"RICOH Aficio MP C3003 1.10 / RICOH Network Printer C model", "RICOH Aficio MP C3003"},
        // Makers without a profile, and brands of a profile's maker.
        {"FUJIFILM Apeos C2270", "FUJIFILM Apeos C2270"},
        {"SAVIN MP C2003 1.10 / SAVIN Network Printer C model", "SAVIN MP C2003"},
        {"Develop ineo 227", "Develop ineo 227"},
        // A network interface, not the printer.
        {"OKI OkiLAN 8100e Rev.01.10 10/100BASE Ethernet PrintServer: Attached to C5400", "nil"},
        {"HP ETHERNET MULTI-ENVIRONMENT,ROM none,JETDIRECT,JD149,EEPROM JDI23500067", "nil"},
        // No maker the scripts know, a maker only, a maker's name inside a longer word.
        {"Linux printer 4.4.0 #1 SMP", "nil"},
        {"XY_BRAND Printing System", "nil"},
        {"Lexmark", "nil"},
        {"Lexmarkish X1", "nil"},
    };
    for (const auto& [descr, model] : cases) {
        EXPECT_EQ(Eval("ModelFromSysDescr(text)", descr), model) << descr;
    }
}

// A maker that starts another's name is found after it, whatever order the tables are walked in. The list of
// names is built once a state, at its first look-up: each order gets a state of its own.
TEST(CoreScriptMakers, MakerNamedInFindsTheLongestName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Konica Minolta bizhub 4050", "Konica Minolta"},
        {"KONICA 7022", "Konica"},
        {"TA Triumph-Adler 3005ci", "TA Triumph-Adler"},
        {"TA 3005ci", "TA"},
        {"TASKalfa 3253ci", "nil"},
        {"Hewlett-Packard LaserJet 4000", "HP"},  // another name of a maker gives the maker
        {"UTAX P-4531 MFP", "UTAX"},
        {"Q-3100DN", "nil"},
        {"TOSHIBA TEC B-SX4T", "Toshiba"},
        {"Toshiba e-STUDIO2505AC", "Toshiba"},
    };
    for (const bool reversed : {false, true}) {
        PluginLuaState lua;
        LoadCoreScripts(lua);
        if (reversed) {
            ASSERT_EQ(
                lua.Run(
                    "local function reverse(list)"
                    "  for i = 1, math.floor(#list / 2) do list[i], list[#list + 1 - i] = list[#list + 1 - i], "
                    "list[i] end "
                    "end "
                    "reverse(PrinterMakers) "
                    "for _, maker in ipairs(PrinterMakers) do reverse(maker.Brands or {}) end Out = ''"),
                "");
        }
        for (const auto& [text, maker] : cases) {
            EXPECT_EQ(lua.Run("Out = tostring(MakerNamedIn([==[" + text + "]==]))"), maker)
                << text << (reversed ? ", tables reversed" : ", tables as written");
        }
        // A profile registered after a look-up is found at the next.
        EXPECT_EQ(lua.Run("RegisterVendorProfile('1.3.6.1.4.1.32473', { Vendor = 'Examplar' }) "
                          "Out = tostring(MakerNamedIn('EXAMPLAR EX-100'))"),
                  "Examplar");
    }
}

// What a scan delivers as Vendor and Name from sysDescr, hrDeviceDescr (absent: empty) and the enterprise.
TEST_F(CoreScriptTextRules, MakerAndModel) {
    struct Case {
        std::string descr, model, sysObjectID, want;  // want: "vendor|name"
    };
    const std::vector<Case> cases = {
        // No profile and no maker named: no vendor, never a word of the model.
        {"XY_BRAND Printing System", "Q-3100DN", "1.3.6.1.4.1.1347.41", "nil|Q-3100DN"},
        {"Linux printer 4.4.0", "Generic 28C-1", "1.3.6.1.4.1.99999.1", "nil|Generic 28C-1"},
        // No Host Resources: maker and model from sysDescr, for makers with and without a profile.
        {"FUJIFILM Apeos C2270", "", "1.3.6.1.4.1.297.1.11.93.1", "Fujifilm|Apeos C2270"},
        {"SAVIN MP C2003 1.10 / SAVIN Network Printer C model", "", "1.3.6.1.4.1.367.1.1", "Savin|MP C2003"},
        {"Develop ineo 227", "", "1.3.6.1.4.1.18334.1.1.1.2.1.227", "Develop|ineo 227"},
        // A maker's group name of two words, on a label printer.
        {"TOSHIBA TEC B-EX4T1", "", "1.3.6.1.4.1.1129.2.1", "Toshiba|B-EX4T1"},
        {"TOSHIBA TEC Label Printer", "TOSHIBA TEC B-SX4T", "1.3.6.1.4.1.1129.2.1", "Toshiba|B-SX4T"},
        {"TOSHIBA e-STUDIO338CS version CXTZJ.230.307", "", "1.3.6.1.4.1.641.1.5.7.62",
         "Toshiba|e-STUDIO338CS"},
        {"Brother NC-8300h, Firmware Ver.1.05", "", "1.3.6.1.4.1.2435.2.3.9.1", "Brother|nil"},
        // The maker stripped whatever its case; a model that names none keeps the profile's maker.
        {"", "Konica Minolta bizhub 4050", "1.3.6.1.4.1.18334.1.1.1.2.1.4050", "Konica Minolta|bizhub 4050"},
        {"RICOH Aficio MP 301 1.10", "Aficio MP 301", "1.3.6.1.4.1.367.1.1", "Ricoh|Aficio MP 301"},
        {"HP ETHERNET MULTI-ENVIRONMENT", "HP LaserJet 500 color M551", "1.3.6.1.4.1.11.2.3.9.1",
         "HP|LaserJet 500 color M551"},
        {"", "Lexmark", "1.3.6.1.4.1.641.1.1", "Lexmark|nil"},
        // Service tag and firmware after the model number; a first model word of the tag's shape stays, and
        // so does such a word of another maker.
        {"Dell B2375dn Mono MFP", "Dell B2375dn 4KQ7T21 LW61.DN2.P410", "1.3.6.1.4.1.236.11.5.1",
         "Dell|B2375dn"},
        {"", "Dell B1265DNF", "1.3.6.1.4.1.674.10898.100.1.1.100", "Dell|B1265DNF"},
        {"", "HP LaserJet 400 M401DNE", "1.3.6.1.4.1.11.2.3.9.1", "HP|LaserJet 400 M401DNE"},
        {"", "OKI C5400 V4.00", "1.3.6.1.4.1.2001.1.1.1.1", "OKI|C5400"},
        {"", "Samsung ML-2850 Series 2.01.00", "1.3.6.1.4.1.236.11.5.1", "Samsung|ML-2850 Series"},
    };
    for (const Case& c : cases) {
        const std::string chunk = "local d = { Description = [==[" + c.descr + "]==], DeviceShortName = " +
                                  (c.model.empty() ? "nil" : "[==[" + c.model + "]==]") +
                                  " } IdentifyMakerAndModel(d, VendorProfileOf('" + c.sysObjectID +
                                  "')) Out = tostring(d.DeviceVendor) .. '|' .. tostring(d.DeviceShortName)";
        EXPECT_EQ(lua.Run(chunk), c.want) << c.descr << " / " << c.model;
    }
}

TEST_F(CoreScriptTextRules, SerialFromSysDescr) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HP ETHERNET MULTI-ENVIRONMENT,SN:XNB0Q00053,FN:3M00D0K,SVCID:00000,PID:HP LaserJet M402dn",
         "XNB0Q00053"},
        {"Samsung ML-2850 Series OS 1.01.15.47;NIC V4.01.09(ML-285x) 12-16-2009;S/N 4F00TEST053J ",
         "4F00TEST053J"},
        {"HP ETHERNET MULTI-ENVIRONMENT,SN:,FN:3M00D0K", "nil"},
        {"HP ETHERNET MULTI-ENVIRONMENT,SN:XXXXXXXXXX,FN:3M00D0K", "nil"},
        {"Printer FSN:1234567", "nil"},
        {"Brother NC-8300h, Firmware Ver.1.05", "nil"},
    };
    for (const auto& [descr, serial] : cases) {
        EXPECT_EQ(Eval("SerialFromSysDescr(text)", descr), serial) << descr;
    }
}

// Firmware and its date as a scan delivers them from sysDescr, the enterprise's profile after the core rules.
TEST_F(CoreScriptTextRules, FirmwareFromSysDescr) {
    struct Case {
        std::string descr, sysObjectID, want;  // want: "firmware|date"
    };
    const std::vector<Case> cases = {
        {"Brother NC-7700w, Firmware Ver.1.06  (14.07.17),MID 8CE-317,FID 2", "1.3.6.1.4.1.2435.2.3.9.1",
         "1.06|20140717"},
        {"HP ETHERNET MULTI-ENVIRONMENT,ROM none,JETDIRECT,JD149,EEPROM JDI23500067,CIDATE 06/08/2015",
         "1.3.6.1.4.1.11.2.3.9.1", "JDI23500067|20150608"},
        {"TOSHIBA e-STUDIO338CS version CXTZJ.230.307 kernel 4.11.12", "1.3.6.1.4.1.1129.2.2",
         "CXTZJ.230.307|nil"},
        {"Xerox Phaser 8400DP;PS 3.3.14,Net 37.33,Eng 13.21,OS 4.14", "1.3.6.1.4.1.253.8.62.1", "4.14|nil"},
        {"Xerox AltaLink C8045; SS 100.002.057.09608, NC 100.002.09608", "1.3.6.1.4.1.253.8.62.1",
         "100.002.057.09608|nil"},
        // Where the maker's format puts the firmware: the word before Ricoh's slash, for its brands too...
        {"RICOH Aficio MP 301 1.03 / RICOH Network Printer C model", "1.3.6.1.4.1.367.1.1", "1.03|nil"},
        {"SAVIN MP C2003 1.10 / SAVIN Network Printer C model", "1.3.6.1.4.1.367.1.1", "1.10|nil"},
        {"RICOH MP C3003 / RICOH Network Printer C model", "1.3.6.1.4.1.367.1.1", "nil|nil"},
        // ...Xerox's System version, never the version of ESS, another part...
        {"Xerox WorkCentre 5225; System 55.2.0, ESS 1.210.11, IOT 80.19.0", "1.3.6.1.4.1.253.8.62.1",
         "55.2.0|nil"},
        // ...and Samsung's part of the firmware, with its own date, not the network card's.
        {"Samsung ML-2850 Series OS 1.01.15.47 02-10-2010;Engine 1.01.25;NIC V4.01.09(ML-285x) 12-16-2009",
         "1.3.6.1.4.1.236.11.5.1", "1.01.15.47|20100210"},
        {"Samsung CLX-3185 Series;V1.00.01.27 Mar-14-2011;Engine 1.10.31;NIC V4.01.09(CLX-3185) 01-20-2011",
         "1.3.6.1.4.1.236.11.5.1", "V1.00.01.27|20110314"},
        {"Samsung ML-2010 Series OS 1.01.00.51;Engine 1.01.08;NIC V4.01.02(ML-2010) 09-22-2008",
         "1.3.6.1.4.1.236.11.5.1", "1.01.00.51|nil"},
    };
    for (const Case& c : cases) {
        const std::string chunk = "local d = { Description = [==[" + c.descr + "]==], Consumables = {} } " +
                                  "ReadFirmware(d, d.Description) local p = VendorProfileOf('" +
                                  c.sysObjectID + "') if p and p.Adjust then p.Adjust(d) end " +
                                  "Out = tostring(d.Firmware) .. '|' .. tostring(d.FirmwareDate)";
        EXPECT_EQ(lua.Run(chunk), c.want) << c.descr;
    }
}

// Samsung supply names end with the cartridge's serial number after "S/N" and a colon.
TEST_F(CoreScriptTextRules, SamsungSupplySerial) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Toner S/N:CRUM-16021314488", "Toner|CRUM-16021314488"},
        {"Black Toner  S/N : CRUM-16021314488", "Black Toner|CRUM-16021314488"},
        {"Toner S/N:S/N:7", "Toner|S/N:7"},
        {"S/N:CRUM-1", "S/N:CRUM-1|CRUM-1"},  // no name before it: the name stays
        {"Toner S/N: two words", "Toner S/N: two words|nil"},
        {"Toner S/N CRUM-1", "Toner S/N CRUM-1|nil"},
        {"Imaging Unit", "Imaging Unit|nil"},
    };
    for (const auto& [name, want] : cases) {
        EXPECT_EQ(lua.Run("local d = { Consumables = { { Name = [==[" + name +
                          "]==] } } } SamsungCommon.Adjust(d) "
                          "Out = d.Consumables[1].Name .. '|' .. tostring(d.Consumables[1].Serial)"),
                  want)
            << name;
    }
}

// Every text rule reads a text in time in proportion to its length, whatever an agent sends: each 56 KB value
// (one SNMP answer) is read within a second of CPU, where a rule that matched over the whole text once for
// each word, or retried a pattern at each character of a long run, took seconds to minutes.
TEST_F(CoreScriptTextRules, LongTextsCostTheirLength) {
    struct Case {
        std::string what, code, want;  // code: a Lua expression of the text t
        std::string text;              // a Lua expression
    };
    const std::vector<Case> cases = {
        {"model and 14,000 firmware words",
         "(function() local d = { DeviceShortName = t, Description = '' } "
         "IdentifyMakerAndModel(d, VendorProfileOf('1.3.6.1.4.1.2435.2.3.9.1')) "
         "return d.DeviceVendor .. '|' .. d.DeviceShortName end)()",
         "Brother|MFC-9970CDW", "'Brother MFC-9970CDW' .. string.rep(' 1.1', 14000)"},
        {"model and 7,000 service tags", "ModelName(t, 'Dell')", "B2375dn",
         "'Dell B2375dn' .. string.rep(' 4KQ7T21', 7000)"},
        {"blank run inside a text", "#CleanText(t)", "56002", "'a' .. string.rep(' ', 56000) .. 'b'"},
        {"blank run inside a sysDescr model", "ModelFromSysDescr(t)", "nil",
         "'Xerox A1' .. string.rep(' ', 56000) .. 'B'"},
        {"digit run that is no number", "ToNumber(t)", "nil", "string.rep('1', 56000) .. 'x'"},
        {"digit run that is no time", "ParseTimeTicks(t)", "nil", "string.rep('1', 56000) .. 'x'"},
        {"supply name of many S/N",
         "(function() local d = { Consumables = { { Name = t } } } "
         "SamsungCommon.Adjust(d) return d.Consumables[1].Serial end)()",
         "7", "'Toner ' .. string.rep('S/N:', 14000) .. ' 7'"},
        {"sysDescr of many firmware words",
         "(function() local d = {} ReadFirmware(d, t) return tostring(d.Firmware) end)()", "nil",
         "'RICOH MP C3003' .. string.rep(' 1.1', 14000) .. ' x / RICOH Network Printer'"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(lua.Run("local t = " + c.text + " local started = os.clock() Out = tostring(" + c.code +
                          ") Seconds = os.clock() - started"),
                  c.want)
            << c.what;
        const double seconds = std::atof(lua.Run("Out = string.format('%.6f', Seconds)").c_str());
        std::printf("%-36s %8.2f ms CPU\n", c.what.c_str(), seconds * 1000);
        EXPECT_LT(seconds, 1.0) << c.what;
    }
}

TEST_F(CoreScriptTextRules, SupplyTypeFromNameWithoutTypeColumn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Black Toner, PN 006R01509;SN48178080E0000481", "1"},
        {"Toner (Cyan)", "2"},
        {"Black Cartridge HP CF410A", "1"},
        {"Magenta Ink", "3"},
        {"Ink Cartridge", "6"},  // toner or ink of no colour it names
        {"Developer Cartridge (Cyan)", "13"},
        {"Fusing Unit", "8"},
        {"Transfer Roller", "12"},
        {"Waste Toner Box", "5"},
        {"Toner Collection Unit HP CE254A", "5"},
        {"Drum Cartridge (Black)", "20"},
        {"Staple Cartridge K1", "9"},
        {"Blink Sensor", "23"},
        {"Imaging Unit", "11"},
        {"Imaging Kit", "11"},
        {"Transfer Belt Cleaner", "19"},  // a cleaner, not the belt
        {"Fuser Cleaning Pad", "8"},
        {"Cleaning Cartridge", "19"},  // a cartridge named for another purpose holds no colorant
        {"Stamp Cartridge", "23"},
        {"Cartridge 719", "6"},
    };
    // Without a type (unknown, 2) and with the type other (1) alike.
    for (const auto& [name, type] : cases) {
        for (const char* supplyType : {"1", "2"}) {
            EXPECT_EQ(
                Eval(std::string("ConsumableType(") + supplyType + ", ColorFromText(text), text)", name),
                type)
                << name << " of type " << supplyType;
        }
    }
}
