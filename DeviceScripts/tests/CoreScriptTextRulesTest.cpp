// The text rules of the core scripts that read a model from sysDescr and a supply's type from its name, in a
// bare state with COMMON.lua and the vendor profiles: the texts real agents write, where the order of the
// rules decides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScanEngine/plugins/tests/PluginLuaState.h"

namespace {

const std::string kScripts = std::string(ZEM_SOURCE_DIR) + "/DeviceScripts/scripts/";

class CoreScriptTextRules : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* script : {"COMMON", "OKICOMMON", "BROTHERCOMMON", "XEROXCOMMON", "SAMSUNGCOMMON",
                                   "RICOHCOMMON", "KONICACOMMON", "LEXMARKCOMMON"}) {
            ASSERT_EQ(lua.Run("dofile('" + kScripts + script + ".lua')"), "") << script;
        }
    }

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
        // A network interface, not the printer.
        {"OKI OkiLAN 8100e Rev.01.10 10/100BASE Ethernet PrintServer: Attached to C5400", "nil"},
        {"HP ETHERNET MULTI-ENVIRONMENT,ROM none,JETDIRECT,JD149,EEPROM JDI23500067", "nil"},
        // No maker the scripts know, a maker only, a maker's name inside a longer word.
        {"Linux printer 4.4.0 #1 SMP", "nil"},
        {"Lexmark", "nil"},
        {"Lexmarkish X1", "nil"},
    };
    for (const auto& [descr, model] : cases) {
        EXPECT_EQ(Eval("ModelFromSysDescr(text)", descr), model) << descr;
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
        {"Imaging Unit", "23"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(Eval("ConsumableType(2, ColorFromText(text), text)", name), type) << name;
    }
}
