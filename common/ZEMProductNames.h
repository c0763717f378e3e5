#pragma once

#include "platform/SWProductFolders.h"

// The names the programs of the product share: its services, named objects, log prefixes and files. The
// programs, the administrator and the update helper must agree on each, so each is written here once.
namespace ZEMProductNames {

// Services, each registered by its own program.
inline constexpr const char* kEngineService = "ZEMENGINE";
inline constexpr const char* kUpdaterService = "ZEMENGINEUpdater";
// The name the update helper gives the server for its program; it registers no service.
inline constexpr const char* kUpdateHelperService = "ZEMENGINEUpdateHelper";
inline constexpr const char* kProductName = "Korvane DX Zemworks";

// Named objects shared by the programs.
inline constexpr const char* kProcessingMutex = "Global\\ZEMENGINEPROCESSING";
inline constexpr const char* kScanNowEvent = "Global\\ZEMENGINEScanNowEvent";
inline constexpr const char* kUpdatesAvailableEvent = "Global\\ZEMENGINEUpdatesAvailableEvent";
inline constexpr const char* kUpdateSuccessEvent = "Global\\KRDXAdminUpdateSuccess";
inline constexpr const char* kUpdateFailureEvent = "Global\\KRDXAdminUpdateFailure";
inline constexpr const char* kAdministratorMutex = "ZEMADMINISTRATOR";

// Named after a service: a console run's monitor window and its shutdown message, kept with the service's
// texts though no window opens here. (The console lock and the shared memory are named by the service layer,
// SWService.)
inline constexpr const char* kWindowSuffix = "Window";
inline constexpr const char* kShutdownSuffix = "Shutdown";

// Log prefixes: the logs are "<prefix>_Error.log" and "<prefix>_Event.log".
inline constexpr const char* kEngineLog = kEngineService;
inline constexpr const char* kAdministratorLog = "ZEMENGINEADMIN";
inline constexpr const char* kUpdaterLog = kUpdaterService;
inline constexpr const char* kUpdateHelperLog = "ZAVIVidive";
// The Canon plug-in's debug log, beside the logs of the program that loads it (the engine).
inline constexpr const char* kCanonPluginLog = "CanonPlugin.log";
// Every log file name the programs give, each with its older file; packaging/debian/files.sh (log_patterns)
// rotates and purges the same names.
inline constexpr const char* kLogPatterns[] = {"ZEMENGINE*.log", "ZAVIVidive_*.log", "CanonPlugin*.log"};

// The product's folder below the special folders.
inline constexpr const char* kProductFolder = SWProductFolders::kProductFolder;

// In a program's own folder: its whole text replaces the web-service endpoint.
inline constexpr const char* kURLOverrideFile = "ZEMENGINEURL.txt";

}  // namespace ZEMProductNames
