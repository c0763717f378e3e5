#include "common/SWLogger.h"

#include "platform/SWFileOps.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <vector>

std::string SWFormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) {
        return std::string();
    }
    if (static_cast<size_t>(length) < sizeof small) {
        return std::string(small, static_cast<size_t>(length));
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    return std::string(large.data(), static_cast<size_t>(length));
}

std::string SWFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = SWFormatV(format, args);
    va_end(args);
    return text;
}

SWLogger::SWLogger(const std::string& filePath, bool moduleName, bool timeStamp, bool /*exclusive*/)
    : mstrFilePath(filePath), mblnModuleName(moduleName), mblnTimeStamp(timeStamp) {
    if (mstrFilePath.empty()) {
        return;
    }
    if (mblnModuleName) {
        char path[256];
        ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length > 0) {
            std::string program(path, static_cast<size_t>(length));
            size_t slash = program.rfind('/');
            mstrModule = slash == std::string::npos ? program : program.substr(slash);
        }
    }
    std::string ignored;
    SWFileOps::OpenForAppend(mstrFilePath, 0644, mFile, ignored);
}

SWLogger::~SWLogger() {
    Close();
}

bool SWLogger::IsOpen() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFile.Valid();
}

void SWLogger::Close() {
    std::lock_guard<std::mutex> guard(mLock);
    mFile.Reset();
}

std::string SWLogger::FormatStamp(const struct tm& localTime) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = localTime.tm_mon >= 0 && localTime.tm_mon < 12 ? localTime.tm_mon : 0;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s %02d, %04d %02d:%02d:%02d", months[month], localTime.tm_mday,
                  localTime.tm_year + 1900, localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    return stamp;
}

void SWLogger::Write(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(format, args);
    va_end(args);
}

void SWLogger::WriteV(const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    WriteText(SWFormatV(format, args));
}

void SWLogger::WriteText(const std::string& message) {
    std::lock_guard<std::mutex> guard(mLock);
    if (!mFile.Valid()) {
        return;
    }
    std::string line;
    line.reserve(message.size() + 48);
    if (mblnModuleName) {
        line += mstrModule;
        line += '\t';
    }
    if (mblnTimeStamp) {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        line += FormatStamp(local);
        line += '\t';
    }
    line += message;
    line += "\r\n";
    // A line cut short on a full disk is not written again: it could only land as a separate piece.
    std::string ignored;
    SWFileOps::AppendRecord(mFile.Get(), line, ignored);
}
