// CKRLuaScanEngine: the process-wide start and stop of the SNMP library.
#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/KRSNMP.h"

// Kept apart from the engine so that programs using the engine with their own sessions do not pull in the
// SNMP library's process-wide state.
void CKRLuaScanEngine::InitializeLibrary() {
    KRSNMP::StartDefaultEngine("KRHVNZEMSCAN");
}

void CKRLuaScanEngine::UninitializeLibrary() {
    KRSNMP::StopDefaultEngine();
}
