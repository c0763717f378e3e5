/*
 * Gives the shared CKRDBConnection base its KR5 traits, a fixed table holding the version, a name
 * string, the query, a log context and the failure messages, so this class adds only its
 * constructor.
 */
#include "ZEM/Engine/localdevices/CKR5DBConnection.h"

namespace {

const CKRDBConnection::VersionTraits kKR5{
    KRVersion::KR5,
    "KR5DAccess",
    CKR5DBConnection::kQuery,
    "CKR5DBConnection::DBConnect",
    "CKR5DBConnection::DBConnect - Failed to create the KRData object.",
    "CKR5DBConnection::DBConnect - Failed to connect to the database.",
    "CKR5DBConnection::DBConnect - Unhandled exception while creating KRData object.",
    "Error getting devices from KR5 database. Error: ",
};

}  // namespace

CKR5DBConnection::CKR5DBConnection(KRDataObjectFactory factory, std::string objectsFolder)
    : CKRDBConnection(kKR5, std::move(factory), std::move(objectsFolder)) {}
