/*
 * Speaks CPCA over UDP. It builds big-endian requests with a 20-byte header and sends each through
 * one retrying exchange, then reads the status, serial or counter fields of the reply at fixed
 * offsets. The reply is kept in mReply, which the parsing steps read only after the exchange
 * returns kReceived. Each of the three device calls clears the error text, and each failure stores
 * a new text. Counters take two exchanges per service, one for the descriptors and one for their
 * values. mblnGetAllCounters reads the machine service, then four print and two copy services,
 * stopping at the first failure.
 */
#include "ScanEngine/plugins/cpcareader/CPCAWrapper.h"

#include <cerrno>
#include <chrono>

#include "common/SWLogger.h"
#include "platform/SWSocket.h"

namespace {

// Every accepted reply holds at least this many bytes, which keeps the block read at 6 and the
// status read at 18 inside it.
constexpr size_t kHeaderSize = 20;
constexpr size_t kReplyRoom = 66560;
constexpr int kAttempts = 3;
constexpr uint16_t kStatusOk = 1;

constexpr uint16_t kCommandProbe = 1;
constexpr uint16_t kCommandSerial = 4;
constexpr uint16_t kCommandService = 6;
constexpr uint16_t kBlockProbe = 1;
constexpr uint16_t kBlockSerial = 2;
constexpr uint16_t kBlockDefinitions = 3;
constexpr uint16_t kBlockValues = 4;

// Offsets in a reply.
constexpr size_t kBlockAt = 6;
constexpr size_t kStatusAt = 18;
constexpr size_t kSerialLengthAt = 26;
constexpr size_t kSerialAt = 27;
constexpr size_t kCountAt = 31;
constexpr size_t kEntriesAt = 32;

constexpr uint32_t kMachineService = 101;
// Read in this order, and their sums land in the same print and copy fields.
constexpr uint32_t kPrintServices[] = {501, 509, 510, 513};
constexpr uint32_t kCopyServices[] = {505, 511};

// Most significant byte first: 0x1234 goes out as 0x12 then 0x34.
void PutU16(std::string& bytes, uint16_t value) {
    bytes.push_back(static_cast<char>(value >> 8));
    bytes.push_back(static_cast<char>(value & 0xFF));
}

void PutU32(std::string& bytes, uint32_t value) {
    PutU16(bytes, static_cast<uint16_t>(value >> 16));
    PutU16(bytes, static_cast<uint16_t>(value & 0xFFFF));
}

// No bounds are checked here; callers check the reply's size first.
uint8_t ByteAt(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]);
}

uint16_t U16At(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(ByteAt(bytes, at) << 8 | ByteAt(bytes, at + 1));
}

uint32_t U32At(const std::string& bytes, size_t at) {
    // Bytes 00 00 01 02 give 258.
    return static_cast<uint32_t>(U16At(bytes, at)) << 16 | U16At(bytes, at + 2);
}

// The header is 2 + 1 + 1 + 2 + 2 + 2 + 10 = 20 bytes, matching kHeaderSize. The block sits at
// bytes 6 and 7, where kBlockAt reads it back, and the parameter length sits at bytes 8 and 9.
std::string Request(uint16_t command, uint16_t block, const std::string& parameters) {
    std::string bytes;
    PutU16(bytes, 0xCDCA);
    bytes.push_back(0x10);
    bytes.push_back(0x04);
    PutU16(bytes, command);
    PutU16(bytes, block);
    PutU16(bytes, static_cast<uint16_t>(parameters.size()));
    bytes.append(10, '\0');
    return bytes + parameters;
}

// The 13 parameter bytes carry the service number as four big-endian bytes from offset 5. The
// block chooses between the descriptor request and the value request, and last fills the final two
// bytes.
std::string ServiceRequest(uint16_t block, uint32_t service, uint16_t last) {
    std::string parameters;
    PutU16(parameters, 0);
    PutU16(parameters, 0x2800);
    parameters.push_back(1);
    PutU32(parameters, service);
    PutU16(parameters, 1);
    PutU16(parameters, last);
    return Request(kCommandService, block, parameters);
}

// These statuses are accepted by the counter reads as an empty service rather than a failure.
bool EmptyServiceStatus(uint16_t status) {
    return status == 7 || status == 8 || status == 9;
}

}  // namespace

CPCAWrapper::CPCAWrapper(std::string address, int timeoutSeconds, LogCallback log, uint16_t port)
    : mstrAddress(std::move(address)),
      mintTimeoutSeconds(timeoutSeconds),
      mLogCallback(std::move(log)),
      mPort(port) {}

void CPCAWrapper::mLog(int level, const std::string& message) const {
    if (mLogCallback) {
        mLogCallback(mstrAddress + " - " + message, level);
    }
}

// Returns one of the k result constants; socketError receives the errno of a failed send or
// receive.
int CPCAWrapper::mblnReceiveValidCPCAResponse(const std::string& request, size_t room, int* socketError) {
    SWSocket::SWUdpPeer peer;
    int error = 0;
    if (!peer.Open(mstrAddress, mPort, error)) {
        // An address that is no dotted IPv4 cannot be sent to: a socket error like any other.
        if (error != EINVAL) {
            // Any other open failure ends before any attempt, and socketError is left untouched,
            // so callers report an error of 0.
            return kSocketError;
        }
    }
    // The reply must echo this block, which is read back from the request's own header.
    const uint16_t block = U16At(request, kBlockAt);
    int result = kTimedOut;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // wait is compared to zero only when a deadline is set, so without one each attempt gets
        // the full timeout.
        const auto wait = SWSocket::CapToDeadline(std::chrono::seconds(mintTimeoutSeconds), mDeadline);
        if (mDeadline != std::chrono::steady_clock::time_point{} &&
            wait <= std::chrono::milliseconds::zero()) {
            // The address being scanned is out of time: no request is worth sending any more.
            mLog(1, "CPCAWrapper::mblnReceiveValidCPCAResponse - No time left for this address. Failing.");
            return kTimedOut;
        }
        SWSocket::Outcome outcome = SWSocket::Outcome::Failed;
        // A nonzero error, as after an EINVAL open, skips the send, so the attempt ends on the
        // socket-error path carrying that code.
        if (error == 0 && peer.Send(request, error)) {
            outcome = peer.Receive(mReply, room, wait, error);
        }
        if (outcome == SWSocket::Outcome::Done) {
            // A short packet is retried like a mismatch; this check is what keeps every later
            // header read inside the reply.
            if (mReply.size() < kHeaderSize) {
                mLog(2, SWFormat("CPCAWrapper::mblnReceiveValidCPCAResponse - Got a packet of %zu bytes, "
                                 "shorter than a header.",
                                 mReply.size()));
                result = kBlockMismatch;
                continue;
            }
            // The block number is the only test a reply must pass here; its status is left to the
            // caller.
            if (U16At(mReply, kBlockAt) == block) {
                return kReceived;
            }
            mLog(2, "CPCAWrapper::mblnReceiveValidCPCAResponse - Got a packet, but block number mismatch.");
            result = kBlockMismatch;
            continue;
        }
        if (outcome == SWSocket::Outcome::TimedOut) {
            mLog(1,
                 "CPCAWrapper::mblnReceiveValidCPCAResponse - "
                 "Timeout occurred waiting for packet response. Retry.");
            // result holds the cause of the latest failed attempt, and that is what is returned
            // after the third attempt.
            result = kTimedOut;
            continue;
        }
        mLog(1, SWFormat("CPCAWrapper::mblnReceiveValidCPCAResponse - "
                         "Socket error occurred when sending command: %d",
                         error));
        // A send or receive failure stops the retries at once instead of trying again.
        if (socketError) {
            *socketError = error;
        }
        return kSocketError;
    }
    mLog(1, SWFormat("CPCAWrapper::mblnReceiveValidCPCAResponse - "
                     "Did not receive a valid packet within %d attempts. Failing.",
                     kAttempts));
    return result;
}

bool CPCAWrapper::IsCPCADevice(bool& isCPCA) {
    isCPCA = false;
    mstrErrorText.clear();
    mLog(1, SWFormat("Checking if device at %s supports CPCA.", mstrAddress.c_str()));
    int error = 0;
    const int result =
        mblnReceiveValidCPCAResponse(Request(kCommandProbe, kBlockProbe, {}), kReplyRoom, &error);
    switch (result) {
        case kReceived: {
            const uint16_t status = U16At(mReply, kStatusAt);
            if (status != kStatusOk) {
                mSetError(SWFormat("CPCAWrapper::IsCPCADevice - Failed canon call: %d", status));
                return false;
            }
            isCPCA = true;
            return true;
        }
        // Getting no answer counts as a definite no: the call returns true with isCPCA false.
        case kTimedOut:
            mLog(1, "CPCAWrapper::IsCPCADevice - Receive timed out, assume not a CPCA device.");
            return true;
        case kSocketError:
            // A refused port answers the question the same way; any other socket error is a
            // failure.
            if (error == ECONNREFUSED) {
                mLog(1,
                     "CPCAWrapper::IsCPCADevice - Connection reset, device probably not listening on port.");
                return true;
            }
            mSetError(SWFormat("CPCAWrapper::IsCPCADevice - Failed socket call: %d", error));
            return false;
        // kBlockMismatch after three bad packets is a failure rather than a no.
        default:
            mSetError(
                "CPCAWrapper::IsCPCADevice - No valid reply: a wrong block number or a packet too short.");
            return false;
    }
}

std::string CPCAWrapper::GetDeviceSerial() {
    mstrErrorText.clear();
    std::string parameters;
    PutU32(parameters, 101);
    PutU16(parameters, 1071);
    int error = 0;
    if (mblnReceiveValidCPCAResponse(Request(kCommandSerial, kBlockSerial, parameters), kReplyRoom, &error) !=
        kReceived) {
        mSetError(SWFormat("CPCAWrapper::GetDeviceSerial - Failed socket call or timed out: %d", error));
        return {};
    }
    const uint16_t status = U16At(mReply, kStatusAt);
    if (status != kStatusOk) {
        mSetError(SWFormat("CPCAWrapper::GetDeviceSerial - Failed canon call: %d", status));
        return {};
    }
    // The length byte at 26 must exist, and the reply must reach 27 plus that length; a length of
    // 10 needs 37 bytes.
    if (mReply.size() <= kSerialLengthAt || mReply.size() < kSerialAt + ByteAt(mReply, kSerialLengthAt)) {
        mSetError(
            SWFormat("CPCAWrapper::GetDeviceSerial - Reply of %zu bytes too short for its serial number.",
                     mReply.size()));
        return {};
    }
    return mReply.substr(kSerialAt, ByteAt(mReply, kSerialLengthAt));
}

int CPCAWrapper::mintEntryCount(const char* function) {
    // The count byte at 31 sizes the four-byte entries that start at 32, so a count of 5 needs 52
    // bytes; this guarantees every entry read that follows.
    const size_t count = mReply.size() > kCountAt ? ByteAt(mReply, kCountAt) : 0;
    if (mReply.size() <= kCountAt || mReply.size() < kEntriesAt + count * 4) {
        mSetError(SWFormat("CPCAWrapper::%s - Reply of %zu bytes too short for its counters.", function,
                           mReply.size()));
        return -1;
    }
    return static_cast<int>(count);
}

bool CPCAWrapper::mblnGetCountersForServicev1(uint32_t service, CPCAServiceCounters& counters) {
    // Entries are cleared first, so one object can be reused across services.
    counters.Service = service;
    counters.Entries.clear();
    int error = 0;
    if (mblnReceiveValidCPCAResponse(ServiceRequest(kBlockDefinitions, service, 0x90), kReplyRoom, &error) !=
        kReceived) {
        mSetError(SWFormat("CPCAWrapper::mblnGetCountersForServicev1 - Failed socket call or timed out: %d",
                           error));
        return false;
    }
    const uint16_t status = U16At(mReply, kStatusAt);
    // An empty service leaves no entries, so the value request that follows has nothing to fill.
    if (EmptyServiceStatus(status)) {
        return true;
    }
    if (status != kStatusOk) {
        mSetError(SWFormat("CPCAWrapper::mblnGetCountersForServicev1 - Failed canon call: %d", status));
        return false;
    }
    const int count = mintEntryCount("mblnGetCountersForServicev1");
    if (count < 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const size_t at = kEntriesAt + static_cast<size_t>(i) * 4;
        // Values start at 0 here and are set by the value request.
        counters.Entries.push_back(
            {ByteAt(mReply, at), ByteAt(mReply, at + 1), ByteAt(mReply, at + 2), ByteAt(mReply, at + 3), 0});
    }
    if (count > 0) {
        mLog(2, SWFormat("Found %d counters for service %u", count, service));
    }
    return true;
}

bool CPCAWrapper::mblnGetCounterValuesForServicev1(uint32_t service, CPCAServiceCounters& counters) {
    int error = 0;
    if (mblnReceiveValidCPCAResponse(ServiceRequest(kBlockValues, service, 0x84), kReplyRoom, &error) !=
        kReceived) {
        mSetError(SWFormat(
            "CPCAWrapper::mblnGetCounterValuesForServicev1 - Failed socket call or timed out: %d", error));
        return false;
    }
    const uint16_t status = U16At(mReply, kStatusAt);
    // count stays 0 for an empty-service status, which clears every descriptor below.
    int count = 0;
    if (!EmptyServiceStatus(status)) {
        if (status != kStatusOk) {
            mSetError(
                SWFormat("CPCAWrapper::mblnGetCounterValuesForServicev1 - Failed canon call: %d", status));
            return false;
        }
        count = mintEntryCount("mblnGetCounterValuesForServicev1");
        if (count < 0) {
            return false;
        }
        if (count > 0) {
            mLog(2, SWFormat("Found %d counter values for service %u", count, service));
        }
    }
    // Only the counters that both replies describe.
    if (counters.Entries.size() > static_cast<size_t>(count)) {
        counters.Entries.resize(static_cast<size_t>(count));
    }
    // Value i goes to descriptor i by position. Entries holds at most count items, and the reply
    // holds 32 + 4 × count bytes, so each four-byte read stays inside it; with 6 descriptors and 4
    // values, the last two descriptors were dropped above.
    for (size_t i = 0; i < counters.Entries.size(); ++i) {
        counters.Entries[i].Value = U32At(mReply, kEntriesAt + i * 4);
    }
    return true;
}

// Descriptors must be read before values, because the value step sizes and fills the entries the
// first step made.
bool CPCAWrapper::mblnReadService(uint32_t service, const char* kind, CPCAServiceCounters& counters) {
    if (!mblnGetCountersForServicev1(service, counters) ||
        !mblnGetCounterValuesForServicev1(service, counters)) {
        return false;
    }
    // Checked first, so the per-counter lines are never formatted when nothing would receive them.
    if (mLogCallback) {
        for (size_t i = 0; i < counters.Entries.size(); ++i) {
            const CPCACounterEntry& e = counters.Entries[i];
            mLog(3, SWFormat("%s %x: Counter %zu is type %x, media %x, size %x, color %x. Value is: %llu",
                             kind, service, i, e.Type, e.Media, e.Size, e.Color,
                             static_cast<unsigned long long>(e.Value)));
        }
    }
    return true;
}

bool CPCAWrapper::mblnGetAllCounters(CPCACounters& counters) {
    // Only the error text is reset. The print and copy fields of counters add onto whatever they
    // already hold, and a false return may leave some services added.
    mstrErrorText.clear();
    CPCAServiceCounters service;
    if (!mblnReadService(kMachineService, "MACHINE", service)) {
        return false;
    }
    // The machine totals are set as soon as the machine service is read, so a later failure leaves
    // them in place.
    counters.mAddMachineService(service);
    for (uint32_t id : kPrintServices) {
        if (!mblnReadService(id, "PRINT", service)) {
            return false;
        }
        counters.mAddPrintService(service);
    }
    for (uint32_t id : kCopyServices) {
        if (!mblnReadService(id, "COPY", service)) {
            return false;
        }
        counters.mAddCopyService(service);
    }
    return true;
}
