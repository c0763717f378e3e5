#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "ZEM/Engine/localdevices/IKRDataObject.h"
#include "ZEM/Engine/localdevices/KRReaderWire.h"
#include "platform/SWFileDescriptor.h"
#include "platform/SWSettingsStore.h"

// The desktop product's data object as the engine uses it: the database is another account's file, parsed
// by a large C library whose one call cannot be interrupted and whose crash no bound survives, so the
// SQLite object runs in a reader process of its own (kReaderProgram, beside ours), one per connection. The
// engine ends it from outside: at a call's time limit, at the scan's stop (at once), and when it is closed.
// A reader that died, or answered what is no answer, fails the call with the reason.
class CKRChildDataObject : public IKRDataObject {
  public:
    static constexpr const char* kReaderProgram = "zemkrread";
    // Opening reads the file's header only; a reader that takes longer is ended.
    static constexpr std::chrono::seconds kOpenTimeLimit{10};

    // The version's object when its setting names a regular file that opens for reading. The stop of the
    // limits also ends the opening; program: the reader (empty: the one beside this program).
    static KRDataObjectFactory Factory(const KRQueryLimits& limits,
                                       const std::string& storePath = SWSettingsStore::DefaultPath(),
                                       const std::string& program = std::string());

    CKRChildDataObject(std::string path, std::string program, const CCancelToken* cancel);
    ~CKRChildDataObject() override;
    CKRChildDataObject(const CKRChildDataObject&) = delete;
    CKRChildDataObject& operator=(const CKRChildDataObject&) = delete;

    KRDataResult SetReadOnly(bool readOnly) override;
    KRDataResult SetWaitWhenBusy(bool* wait) override;
    KRDataResult OpenConnection(bool shared) override;
    KRDataResult OpenDatabase(bool create) override;
    KRDataResult Execute(const std::string& sql, const KRFieldValue& parameter, const KRQueryLimits& limits,
                         std::unique_ptr<IKRRecordset>& records) override;
    KRDataResult Close() override;

  private:
    // Sends the command and waits for its answer, within the limit and until the stop; the reader is
    // ended when it does not answer in time or in form.
    KRDataResult mCall(const KRReaderWire::Command& command, std::chrono::milliseconds limit,
                       const std::string& limitText, const CCancelToken* cancel, size_t maxAnswerBytes,
                       std::unique_ptr<IKRRecordset>* records);
    // Why a reader that closed its end ended; it is reaped.
    KRDataResult mReaderEnded();
    void mEnd();

    std::string mstrPath;
    std::string mstrProgram;
    const CCancelToken* mpCancel;
    bool mblnWait = false;
    pid_t mPid = 0;
    SWFileDescriptor mTalk;
};
