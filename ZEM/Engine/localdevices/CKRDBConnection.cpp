#include "ZEM/Engine/localdevices/CKRDBConnection.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "ZEM/Engine/cycle/CSiteAgent.h"
#include "common/SWProgramLog.h"
#include "platform/SWMemoryMap.h"

static_assert(std::char_traits<char>::length(CKRDBConnection::kHandshakeText) ==
              CKRDBConnection::kHandshakeLength);

CKRDBConnection::CKRDBConnection(const VersionTraits& traits, KRDataObjectFactory factory,
                                 std::string objectsFolder)
    : mTraits(traits), mFactory(std::move(factory)), mstrObjectsFolder(std::move(objectsFolder)) {}

CKRDBConnection::~CKRDBConnection() {
    DBDisconnect();
}

bool CKRDBConnection::IsInstalled() {
    return mFactory && mFactory(mTraits.version) != nullptr;
}

bool CKRDBConnection::DBConnect() {
    if (mpData) {
        return true;
    }
    {
        // The product's object looks for the handshake while it opens; it lives only as long as this block.
        SWMemoryMap handshake(mstrObjectsFolder);
        if (handshake.Create(mTraits.memoryName, kHandshakeLength) &&
            handshake.GetSize() >= kHandshakeLength) {
            // The mapping is page-sized, so the terminating NUL after the announced size still fits.
            std::memcpy(handshake.GetPointer(), kHandshakeText, kHandshakeLength + 1);
            mConnectDataObject();
        } else {
            // Without it the local printers are not read at all: say why where it is read at every level.
            const int error = handshake.GetLastError() != 0 ? handshake.GetLastError() : EINVAL;
            LogError("%s - The handshake memory %s could not be created: %s", mTraits.comContext,
                     mTraits.memoryName, std::strerror(error));
        }
    }
    mblnConnected = mpData != nullptr;
    return mblnConnected;
}

// Keeps the data object only when every step succeeded, so a failed connect never counts as connected.
void CKRDBConnection::mConnectDataObject() {
    try {
        std::unique_ptr<IKRDataObject> data = mFactory ? mFactory(mTraits.version) : nullptr;
        if (!data) {
            LogEvent("%s", LOGLEVEL_PROGRESS, mTraits.notCreated);
            return;
        }
        // The setting and flag calls give nothing back but a failed call.
        KRDataResult result = data->SetReadOnly(true);
        bool wait = true;
        if (result.IsOk()) {
            result = data->SetWaitWhenBusy(&wait);
        }
        if (!result.IsOk()) {
            mLogComError(result);
            return;
        }
        result = data->OpenConnection(true);
        const bool connectionOpen = result.IsOk();
        if (connectionOpen) {
            result = data->OpenDatabase(false);
        }
        if (result.IsOk()) {
            mpData = std::move(data);
            return;
        }
        if (result.outcome == KRDataResult::Outcome::ErrorObject) {
            LogError("%s", mTraits.notOpened);
            LogError("%s", result.description.c_str());
            result = connectionOpen ? data->Close() : KRDataResult::Ok();
        }
        if (result.outcome == KRDataResult::Outcome::CallFailed) {
            mLogComError(result);
        }
    } catch (const std::exception&) {
        LogError("%s", mTraits.unhandled);
    }
}

KRDataResult CKRDBConnection::DBDisconnect() {
    KRDataResult result;
    if (mpData) {
        result = mpData->Close();
        mpData.reset();
    }
    mblnConnected = false;
    return result;
}

bool CKRDBConnection::GetDevices(std::unique_ptr<IKRRecordset>& records, KRDataResult& callFailure,
                                 const KRQueryLimits& limits) {
    callFailure = KRDataResult::Ok();
    records.reset();
    if (!mpData || !mblnConnected) {
        return false;
    }
    KRDataResult result = mpData->Execute(mTraits.query, KRFieldValue(), limits, records);
    if (result.outcome == KRDataResult::Outcome::ErrorObject) {
        LogError("%s%s", mTraits.queryFailed, result.description.c_str());
        records.reset();
        return false;
    }
    if (!result.IsOk()) {
        callFailure = result;
        records.reset();
        return false;
    }
    return records != nullptr;
}

void CKRDBConnection::mLogComError(const KRDataResult& failure) const {
    CSiteAgent::LogComError(mTraits.comContext, failure.code, failure.description, failure.source);
}
