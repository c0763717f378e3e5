#pragma once

#include <memory>
#include <string>

#include "ZEM/Engine/localdevices/IKRDataObject.h"

// A reader of one version of the print-tracking product's database, through the product's data object. The
// two versions run the same steps; they differ only in what VersionTraits holds. Nothing here throws.
class CKRDBConnection {
  public:
    // The handshake text the product's data object looks for in the handshake memory: 38 characters in
    // the form of a registry GUID.
    static constexpr const char* kHandshakeText = "{7C3E91A4-2B6D-4F08-A5C1-D94E0B6F2387}";
    static constexpr size_t kHandshakeLength = 38;

    struct VersionTraits {
        KRVersion version;
        const char* memoryName;   // of the handshake memory
        const char* query;        // one row per printer
        const char* comContext;   // first part of the COM-error line
        const char* notCreated;   // event
        const char* notOpened;    // error
        const char* unhandled;    // error
        const char* queryFailed;  // error, with the object's description
    };

    virtual ~CKRDBConnection();
    CKRDBConnection(const CKRDBConnection&) = delete;
    CKRDBConnection& operator=(const CKRDBConnection&) = delete;

    // Creates and opens the data object while the handshake memory exists; true when it is held.
    virtual bool DBConnect();
    // Closes and releases the data object when held; the close's outcome (ok when nothing was held).
    virtual KRDataResult DBDisconnect();
    // Runs the version's printer query within the limits. False when not connected or when the query
    // failed; a failure of the call itself (not an error object), a limit reached among them, is handed
    // back in callFailure.
    virtual bool GetDevices(std::unique_ptr<IKRRecordset>& records, KRDataResult& callFailure,
                            const KRQueryLimits& limits = KRQueryLimits());
    // True when the version's data object can be created; the object is released at once.
    virtual bool IsInstalled();

    bool IsConnected() const { return mblnConnected; }

  protected:
    // objectsFolder: where the handshake memory lives; empty for the platform's folder of named objects.
    CKRDBConnection(const VersionTraits& traits, KRDataObjectFactory factory, std::string objectsFolder);

  private:
    void mConnectDataObject();
    void mLogComError(const KRDataResult& failure) const;

    const VersionTraits& mTraits;
    KRDataObjectFactory mFactory;
    std::string mstrObjectsFolder;
    std::unique_ptr<IKRDataObject> mpData;
    bool mblnConnected = false;
};
