// zemhelper: the update helper, started by zemupdate from its download folder.
#include "ZEM/UpdateHelper/CUpdateHelper.h"
#include "common/ZEMServerSettings.h"

int main() {
    ZEMServerSettings::SetProgram(ZEMProgram::UpdateHelper);
    CUpdateHelper helper;
    return helper.Execute();
}
