/*
 * Gives the KR6 reader its traits: the KR6 version, the handshake memory name, its printer query
 * and its log texts, all run through CKRDBConnection's shared steps.
 */
#include "ZEM/Engine/localdevices/CKR6DBConnection.h"

namespace {

// Namespace-scope storage is needed because CKRDBConnection keeps only a reference to its traits,
// so they must outlive every connection.
const CKRDBConnection::VersionTraits kKR6{
    KRVersion::KR6,
    "KR6DAccess",
    CKR6DBConnection::kQuery,
    "CKR6DBConnection::DBConnect",
    "Failed to create the KRData object.",
    "Failed to connect to the database.",
    "CKR6DBConnection::DBConnect - Unhandled exception while creating KRData object.",
    "Error getting devices from KR6 database. Error: ",
};

}  // namespace

CKR6DBConnection::CKR6DBConnection(KRDataObjectFactory factory, std::string objectsFolder)
    : CKRDBConnection(kKR6, std::move(factory), std::move(objectsFolder)) {}
