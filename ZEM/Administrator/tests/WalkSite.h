#pragma once

#include <string>
#include <vector>

// What the walk tool's tests compare against: the simulated site's printers and, for each, the walk file
// lines its recording stands for, worked out from the recording itself.
struct WalkRecord {
    std::vector<unsigned> Oid;
    std::string Line;  // "OID, Type, RO, fixed(value)"
};

// What a walk of a recording gives: snmpsim serves the values in the recording's order, and the walk follows
// them as long as each OID is after the one before.
struct ExpectedWalkFile {
    // After 1.3.6.1, in the order served, up to the first OID that does not increase.
    std::vector<WalkRecord> Records;
    bool GoesBack = false;  // the recording has such an OID: the walk ends there with result 7
};
ExpectedWalkFile ExpectedWalk(const std::string& recording);
// The lines of a walk file, each of which must end with CR LF; a line without it is returned with "<no CR
// LF>" appended.
std::vector<std::string> WalkFileLines(const std::string& path);
// The lines of a walk file of these values; after them the walk error line with 7 when goesBack.
std::vector<std::string> LinesOf(const std::vector<WalkRecord>& records, bool goesBack = false);
// The recording of a simulated printer by its name.
std::string RecordingOf(const std::string& printer);
bool InSimulatedSite();
