#include "ScanEngine/KRSNMPMessage.h"

namespace {

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kSequence = 0x30;
constexpr long kUsmSecurityModel = 3;

// One BER header at p; p moves to the content. The content may run past end only when whole is false.
bool ReadHeader(const unsigned char*& p, const unsigned char* end, unsigned char tag, size_t& length,
                bool whole = true) {
    if (end - p < 2 || p[0] != tag) {
        return false;
    }
    size_t count = p[1];
    p += 2;
    if (count & 0x80) {
        const size_t octets = count & 0x7F;
        if (octets == 0 || octets > 4 || static_cast<size_t>(end - p) < octets) {
            return false;
        }
        count = 0;
        for (size_t i = 0; i < octets; ++i) {
            count = (count << 8) | *p++;
        }
    }
    length = count;
    return !whole || static_cast<size_t>(end - p) >= length;
}

bool ReadInteger(const unsigned char*& p, const unsigned char* end, long& value) {
    size_t length = 0;
    if (!ReadHeader(p, end, kInteger, length) || length == 0 || length > sizeof(long) - 1) {
        return false;
    }
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        value = (value << 8) | *p++;
    }
    return true;
}

}  // namespace

bool KRSNMPMessageEngineId(const unsigned char* data, size_t size, KRSNMPKey& engineId) {
    const unsigned char* p = data;
    const unsigned char* end = data + size;
    size_t length = 0;
    long version = 0;
    if (!ReadHeader(p, end, kSequence, length, false) || !ReadInteger(p, end, version) || version != 3) {
        return false;
    }
    // msgGlobalData: msgID, msgMaxSize, msgFlags, msgSecurityModel.
    if (!ReadHeader(p, end, kSequence, length)) {
        return false;
    }
    const unsigned char* global = p;
    const unsigned char* globalEnd = p + length;
    long ignored = 0;
    long model = 0;
    size_t flags = 0;
    if (!ReadInteger(global, globalEnd, ignored) || !ReadInteger(global, globalEnd, ignored) ||
        !ReadHeader(global, globalEnd, kOctetString, flags)) {
        return false;
    }
    global += flags;
    if (!ReadInteger(global, globalEnd, model) || model != kUsmSecurityModel) {
        return false;
    }
    p = globalEnd;
    // msgSecurityParameters: an OCTET STRING holding the USM sequence, whose first field is the engine ID;
    // only that field has to be there whole.
    if (!ReadHeader(p, end, kOctetString, length, false) || !ReadHeader(p, end, kSequence, length, false) ||
        !ReadHeader(p, end, kOctetString, length)) {
        return false;
    }
    engineId.assign(p, p + length);
    return true;
}
