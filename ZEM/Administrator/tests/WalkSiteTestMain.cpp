// The walk tool's tests run under a QApplication on the offscreen platform, with the SNMP layer started
// once, inside a simulated site.
#include <gtest/gtest.h>

#include <QApplication>

#include "ScanEngine/CKRLuaScanEngine.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    CKRLuaScanEngine::InitializeLibrary();
    const int result = RUN_ALL_TESTS();
    CKRLuaScanEngine::UninitializeLibrary();
    return result;
}
