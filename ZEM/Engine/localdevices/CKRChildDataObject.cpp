/*
 * Runs each connection's SQLite object in a reader process of its own and talks to it over one
 * socket, each message being a 4-byte length prefix followed by the encoded bytes. OpenConnection
 * first ends any earlier reader, then starts a new one on the database path and sends the open
 * command. OpenDatabase and Execute follow through mCall, which encodes, sends, waits in
 * ReadAnswer within a time limit, a byte cap and the cancel token, then decodes. A reader that
 * overruns, is cancelled or answers out of form is killed and reaped by mEnd; one that closed its
 * socket is reaped by mReaderEnded, which reports how it ended.
 */
#include "ZEM/Engine/localdevices/CKRChildDataObject.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "ZEM/Engine/cycle/CCancelToken.h"
#include "ZEM/Engine/localdevices/CKRSQLiteDataObject.h"
#include "common/SWLogger.h"
#include "platform/SWChildProcess.h"
#include "platform/SWFolders.h"

namespace {

// Codes of the failures this object builds itself; kSource is the source given with each of them.
constexpr uint32_t kInvalidArgument = 0x80070057u;
constexpr uint32_t kPointer = 0x80004003u;
constexpr uint32_t kObjectClosed = 0x800A0E78u;
constexpr uint32_t kFailed = 0x80004005u;
constexpr const char* kSource = "KRData";
// How often a wait looks at the scan's stop.
constexpr std::chrono::milliseconds kStopPoll{50};
// An answer to an opening step: the result and its texts.
constexpr size_t kMaxOpenAnswerBytes = 64 * 1024;
// What a row may add to its fields' bytes in an answer (kinds, lengths, numbers).
constexpr uint64_t kRowOverheadBytes = 256;
// Cap on any answer, whatever the limits say: 2^30, that is 1,073,741,824 bytes. Execute also uses
// it to bound the row count before multiplying.
constexpr uint64_t kMaxAnswerBytes = uint64_t{1} << 30;

// How a wait for an answer ended; mCall turns each case into a result and decides whether the
// reader is ended.
enum class Wait { Answered, TimedOut, Cancelled, Closed, TooLong };

// Writes every byte, resending the rest after a partial send and retrying on EINTR. MSG_NOSIGNAL
// makes a reader that closed its end give an error here instead of raising SIGPIPE in this
// process. Returns false on any other error or on a send of zero.
bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one message: its length first, then its bytes, until the deadline or the stop.
Wait ReadAnswer(int fd, std::chrono::steady_clock::time_point deadline, const CCancelToken* cancel,
                size_t maxBytes, std::string& answer) {
    answer.clear();
    char prefix[4];
    size_t prefixRead = 0;
    size_t size = 0;
    // Body bytes pass through this buffer, at most 64 KiB per recv, and are appended to answer.
    std::vector<char> chunk(64 * 1024);
    while (true) {
        // The stop and the deadline are checked before every poll, so a stop is seen within one
        // kStopPoll of being set.
        if (cancel && cancel->IsCancelled()) {
            return Wait::Cancelled;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return Wait::TimedOut;
        }
        // Rounded up so that a fraction of a millisecond left polls for 1 ms instead of 0 and
        // busy-looping. Each poll waits at most 50 ms; for example, 120 ms left polls 50, then 50,
        // then 20.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::min(left, kStopPoll).count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            return Wait::Closed;
        }
        // Nothing arrived: loop back to check the stop and the deadline again.
        if (polled == 0) {
            continue;
        }
        // The prefix is read on its own, only the bytes still missing from it. The body is read no
        // further than size, so bytes past this message stay in the socket.
        const bool inPrefix = prefixRead < sizeof prefix;
        const ssize_t n = inPrefix ? recv(fd, prefix + prefixRead, sizeof prefix - prefixRead, 0)
                                   : recv(fd, chunk.data(), std::min(chunk.size(), size - answer.size()), 0);
        // EAGAIN is retried just as EINTR is; a recv of 0 means the reader closed its end.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return Wait::Closed;
        }
        if (inPrefix) {
            prefixRead += static_cast<size_t>(n);
            if (prefixRead < sizeof prefix) {
                continue;
            }
            // The announced length is checked against the cap before reserve, so a huge or bogus
            // prefix fails as TooLong without allocating it.
            size = KRReaderWire::PrefixSize(prefix);
            if (size > maxBytes) {
                return Wait::TooLong;
            }
            answer.reserve(size);
        } else {
            answer.append(chunk.data(), static_cast<size_t>(n));
        }
        // This is also true right after the prefix for a zero-length message, which is answered as
        // empty without another recv.
        if (prefixRead == sizeof prefix && answer.size() == size) {
            return Wait::Answered;
        }
    }
}

// Builds the failure for a call that ran past its time limit, carrying kKRLimitReached.
KRDataResult PastLimit(const std::string& what) {
    return KRDataResult::Failed(kKRLimitReached, what, kSource);
}

}  // namespace

// Every object the factory makes shares the store path, the reader program and the limits' cancel
// token, which must outlive those objects. An empty program means kReaderProgram in this program's
// folder. The factory returns nullptr when CKRSQLiteDataObject::DatabasePath finds no path for the
// version, which CKRDBConnection::IsInstalled reads as not installed.
KRDataObjectFactory CKRChildDataObject::Factory(const KRQueryLimits& limits, const std::string& storePath,
                                                const std::string& program) {
    const std::string reader = program.empty() ? SWFolders::ProgramFolder() + kReaderProgram : program;
    const CCancelToken* cancel = limits.cancel;
    return [storePath, reader, cancel](KRVersion version) -> std::unique_ptr<IKRDataObject> {
        std::string path;
        if (!CKRSQLiteDataObject::DatabasePath(version, storePath, path)) {
            return nullptr;
        }
        return std::make_unique<CKRChildDataObject>(path, reader, cancel);
    };
}

// No reader starts here; OpenConnection starts it.
CKRChildDataObject::CKRChildDataObject(std::string path, std::string program, const CCancelToken* cancel)
    : mstrPath(std::move(path)), mstrProgram(std::move(program)), mpCancel(cancel) {}

// Kills and reaps any reader still running, so none outlives its object.
CKRChildDataObject::~CKRChildDataObject() {
    mEnd();
}

// Only read-only is accepted; asking for writing fails with kInvalidArgument.
KRDataResult CKRChildDataObject::SetReadOnly(bool readOnly) {
    if (!readOnly) {
        return KRDataResult::Failed(kInvalidArgument, "The desktop database is only read here.", kSource);
    }
    return KRDataResult::Ok();
}

// The flag is only stored here. It reaches the reader with the OpenConnection command, so it has
// to be set before that call, as CKRDBConnection::mConnectDataObject does.
KRDataResult CKRChildDataObject::SetWaitWhenBusy(bool* wait) {
    if (!wait) {
        return KRDataResult::Failed(kPointer, "No flag given.", kSource);
    }
    mblnWait = *wait;
    return KRDataResult::Ok();
}

KRDataResult CKRChildDataObject::OpenConnection(bool /*shared*/) {
    // Ends any earlier reader first, so opening twice never leaves a process behind.
    mEnd();
    // A scan that has already stopped starts no process.
    if (mpCancel && mpCancel->IsCancelled()) {
        return KRDataResult::Failed(kKRCancelled, "The query was cancelled.", kSource);
    }
    int error = 0;
    mPid = SWChildProcess::StartTalking({mstrProgram, mstrPath}, {}, mTalk, error);
    // A failed start leaves mPid at 0, so later calls fail as not open; error holds the errno of
    // the start.
    if (mPid <= 0) {
        mPid = 0;
        return KRDataResult::Failed(
            kFailed, "The reader " + mstrProgram + " could not be started: " + std::strerror(error), kSource);
    }
    KRReaderWire::Command command;
    command.kind = KRReaderWire::Command::OpenConnection;
    command.flag = mblnWait;
    return mCall(command, kOpenTimeLimit, "The database did not open within", mpCancel, kMaxOpenAnswerBytes,
                 nullptr);
}

// Uses the cancel token given at construction and the opening time limit. Fails with kObjectClosed
// when OpenConnection has not started a reader.
KRDataResult CKRChildDataObject::OpenDatabase(bool create) {
    KRReaderWire::Command command;
    command.kind = KRReaderWire::Command::OpenDatabase;
    command.flag = create;
    return mCall(command, kOpenTimeLimit, "The database did not open within", mpCancel, kMaxOpenAnswerBytes,
                 nullptr);
}

KRDataResult CKRChildDataObject::Execute(const std::string& sql, const KRFieldValue& parameter,
                                         const KRQueryLimits& limits,
                                         std::unique_ptr<IKRRecordset>& records) {
    // Cleared first so that every failure path leaves the caller with no records.
    records.reset();
    if (parameter.kind != KRFieldValue::Kind::Null) {
        return KRDataResult::Failed(kInvalidArgument, "Queries take no parameter.", kSource);
    }
    KRReaderWire::Command command;
    command.kind = KRReaderWire::Command::Execute;
    command.limits = limits;
    command.sql = sql;
    // Each row may add up to 256 bytes beyond its fields. maxRows is held to 2^30 first, so the
    // product stays below 2^38. Example: maxRows 1000 and maxResultBytes 1,000,000 give 256,000 +
    // 1,000,000 + 65,536 = 1,321,536 bytes, which is under the 2^30 cap.
    const uint64_t rowsBytes = std::min<uint64_t>(limits.maxRows, kMaxAnswerBytes) * kRowOverheadBytes;
    const uint64_t maxBytes = std::min(
        kMaxAnswerBytes, uint64_t{limits.maxResultBytes} + rowsBytes + uint64_t{kMaxOpenAnswerBytes});
    // Queries use the limits' own time limit and cancel token, not the ones fixed at construction.
    return mCall(command, limits.timeLimit, "The query ran past its time limit of", limits.cancel,
                 static_cast<size_t>(maxBytes), &records);
}

KRDataResult CKRChildDataObject::Close() {
    mEnd();
    return KRDataResult::Ok();
}

KRDataResult CKRChildDataObject::mCall(const KRReaderWire::Command& command, std::chrono::milliseconds limit,
                                       const std::string& limitText, const CCancelToken* cancel,
                                       size_t maxAnswerBytes, std::unique_ptr<IKRRecordset>* records) {
    // mPid is 0 before OpenConnection, after a failed start, and after the reader was ended.
    if (mPid == 0) {
        return KRDataResult::Failed(kObjectClosed, "The connection is not open.", kSource);
    }
    const std::string message = KRReaderWire::EncodeCommand(command);
    // A failed send means the reader's end is gone, so the reader is reaped and the reason
    // returned.
    if (!SendAll(mTalk.Get(), KRReaderWire::Prefix(message.size()) + message)) {
        return mReaderEnded();
    }
    std::string answer;
    const Wait wait =
        ReadAnswer(mTalk.Get(), std::chrono::steady_clock::now() + limit, cancel, maxAnswerBytes, answer);
    KRDataResult result;
    std::unique_ptr<IKRRecordset> rows;
    std::string fault;
    switch (wait) {
        case Wait::Answered:
            // A failure that decodes from the reader is returned as is and leaves the reader
            // running; only an answer that does not decode ends it. Rows reach the caller only
            // when it passed records.
            if (KRReaderWire::DecodeAnswer(answer, command.limits, result, rows, fault)) {
                if (records) {
                    *records = std::move(rows);
                }
                return result;
            }
            mEnd();
            return KRDataResult::Failed(kFailed, "The reader of the desktop database answered " + fault + ".",
                                        kSource);
        case Wait::TooLong:
            mEnd();
            return KRDataResult::Failed(kFailed, "The reader of the desktop database answered too long.",
                                        kSource);
        // Message example: a 30000 ms query limit gives "The query ran past its time limit of
        // 30000 ms."
        case Wait::TimedOut:
            mEnd();
            return PastLimit(limitText + " " + std::to_string(limit.count()) + " ms.");
        case Wait::Cancelled:
            mEnd();
            return KRDataResult::Failed(kKRCancelled, "The query was cancelled.", kSource);
        // The socket closed or poll failed, so the reader is reaped and the way it ended is
        // reported.
        case Wait::Closed:
        default:
            return mReaderEnded();
    }
}

// The socket is closed first. The reader then gets one second to exit, checked every 5 ms without
// blocking, before it is killed and reaped with a blocking waitpid.
KRDataResult CKRChildDataObject::mReaderEnded() {
    mTalk.Close();
    // It closed its end as it ended; a reader that lives on is ended here.
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while ((done = waitpid(mPid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        kill(mPid, SIGKILL);
        while ((done = waitpid(mPid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    mPid = 0;
    // A signal is named by sigabbrev_np when it has a name, and "?" otherwise. Any other end
    // reports the exit code, or -1 when the reader was not reaped or did not exit normally.
    if (done > 0 && WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return KRDataResult::Failed(kFailed,
                                    SWFormat("The reader of the desktop database ended by signal %d (SIG%s).",
                                             signal, name ? name : "?"),
                                    kSource);
    }
    return KRDataResult::Failed(
        kFailed,
        SWFormat("The reader of the desktop database ended with exit code %d before it answered.",
                 done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1),
        kSource);
}

// Closes the socket, then kills and reaps the reader without waiting for it to exit on its own.
// With mPid at 0 only the socket is closed, so a second call does nothing more.
void CKRChildDataObject::mEnd() {
    mTalk.Close();
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        int status = 0;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    mPid = 0;
}
