#include "platform/SWSettingsStore.h"

#include "platform/SWFileDescriptor.h"
#include "platform/SWFileOps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/SWFileReplacement.h"
#include "platform/SWFolders.h"

struct SWSettingsStore::Value {
    std::string name;
    ValueType type = ValueType::String;
    std::string text;
    uint32_t number = 0;
};

namespace {

using ValueType = SWSettingsStore::ValueType;

// A store this big is not ours; refusing it keeps a stray file from eating memory.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
constexpr const char* kTooLarge = "settings file larger than 16 MiB: ";
// The longest value is a few kilobytes, escaped up to four bytes a byte; a longer line is no value of
// ours, and is neither copied nor parsed.
constexpr size_t kMaxLineSize = 64 * 1024;
constexpr const char* kLineTooLong = "it is longer than 65536 bytes";

constexpr const char* kHeader =
    "# Settings of Software\\Korvane\\Dalmoor\\2.0\\ZEM. One value a line: name=type:data, types sz, "
    "expand_sz,\n"
    "# dword (decimal). In names and texts \\\\ \\n \\r \\t and \\xHH stand for the byte they name.\n";

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Any root process may take the lock, and a reader waits before the program has a log or a stop: the wait
// is bounded, and a lock found held past it is tried only once by later calls until it is free again, so a
// program that reads many values waits once, not once a value. Under gHeldLock.
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockPoll = std::chrono::milliseconds(10);
std::mutex gHeldLock;
std::unordered_set<std::string> gLocksFoundHeld;

bool Lock(const std::string& lockPath, int fd, int operation, std::string& error) {
    bool wait = false;
    {
        std::lock_guard<std::mutex> guard(gHeldLock);
        wait = gLocksFoundHeld.count(lockPath) == 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + (wait ? kLockWait : std::chrono::seconds(0));
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            if (!wait) {
                std::lock_guard<std::mutex> guard(gHeldLock);
                gLocksFoundHeld.erase(lockPath);
            }
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = SystemError("cannot lock", lockPath);
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockPoll, deadline - now));
    }
    {
        std::lock_guard<std::mutex> guard(gHeldLock);
        gLocksFoundHeld.insert(lockPath);
    }
    error = lockPath + " is held by another program (waited " + std::to_string(kLockWait.count()) + " s)";
    return false;
}

bool EqualNames(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y && !(x < 0x80 && y < 0x80 && std::tolower(x) == std::tolower(y))) {
            return false;
        }
    }
    return true;
}

// A blank at either end is written as \x20: a reader drops unescaped blanks there, which hand-editing leaves.
void Escape(const std::string& bytes, bool isName, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        unsigned char byte = static_cast<unsigned char>(c);
        bool edgeBlank = c == ' ' && (i == 0 || i + 1 == bytes.size());
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7f || edgeBlank || (isName && (c == '=' || c == '#'))) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += c;
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                if (i + 2 >= text.size()) {
                    return std::nullopt;
                }
                int high = HexDigit(text[i + 1]);
                int low = HexDigit(text[i + 2]);
                if (high < 0 || low < 0) {
                    return std::nullopt;
                }
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

const char* TypeToken(ValueType type) {
    switch (type) {
        case ValueType::ExpandString:
            return "expand_sz";
        case ValueType::Number:
            return "dword";
        case ValueType::String:
        default:
            return "sz";
    }
}

std::string FormatLine(const SWSettingsStore::Value& value) {
    std::string line;
    Escape(value.name, true, line);
    line += '=';
    line += TypeToken(value.type);
    line += ':';
    if (value.type == ValueType::Number) {
        line += std::to_string(value.number);
    } else {
        Escape(value.text, false, line);
    }
    return line;
}

// One line of the file: a value, a comment or blank line, or an unreadable line with the reason; all but
// values are kept as they are and otherwise ignored.
struct Line {
    std::string_view raw;  // into the file's text, which outlives its lines
    std::optional<SWSettingsStore::Value> value;
    const char* problem = nullptr;
};

constexpr const char* kBadEscape =
    "a backslash is not followed by \\\\, n, r, t or xHH (\\\\ is one backslash)";

// Blanks around the name, the type, a number and a text are what hand-editing leaves; the writer escapes a
// blank a text must keep at either end.
std::string_view TrimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Fills the line's value, or its problem when it is neither a value, a comment nor blank.
void ParseLine(Line& line) {
    std::string_view text = line.raw;
    std::string_view trimmed = TrimBlanks(text);
    if (trimmed.empty() || trimmed[0] == '#') {
        return;
    }
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        line.problem = "it has no \"=\" after the name";
        return;
    }
    size_t colon = text.find(':', equals + 1);
    if (colon == std::string_view::npos) {
        line.problem = "it has no \":\" after the type";
        return;
    }
    std::optional<std::string> name = Unescape(TrimBlanks(text.substr(0, equals)));
    if (!name) {
        line.problem = kBadEscape;
        return;
    }
    SWSettingsStore::Value value;
    value.name = std::move(*name);
    std::string_view type = TrimBlanks(text.substr(equals + 1, colon - equals - 1));
    std::string_view data = TrimBlanks(text.substr(colon + 1));
    if (type == "dword") {
        const char* end = data.data() + data.size();
        auto [stop, error] = std::from_chars(data.data(), end, value.number, 10);
        if (data.empty() || error != std::errc() || stop != end) {
            line.problem = "the number is not a decimal from 0 to 4294967295";
            return;
        }
        value.type = ValueType::Number;
    } else if (type == "sz" || type == "expand_sz") {
        std::optional<std::string> unescaped = Unescape(data);
        if (!unescaped) {
            line.problem = kBadEscape;
            return;
        }
        value.type = type == "sz" ? ValueType::String : ValueType::ExpandString;
        value.text = std::move(*unescaped);
    } else {
        line.problem = "the type is not sz, expand_sz or dword";
        return;
    }
    line.value = std::move(value);
}

std::vector<Line> ParseFile(const std::string& content) {
    std::vector<Line> lines;
    // Editors on other systems put a byte-order mark first; it would make the first name unreadable.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    size_t start = std::string_view(content).substr(0, kByteOrderMark.size()) == kByteOrderMark
                       ? kByteOrderMark.size()
                       : 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string_view text(content.data() + start, end - start);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);  // an editor's CR LF; escaped CRs never appear raw
        }
        lines.push_back(Line{text, std::nullopt, nullptr});
        if (text.size() > kMaxLineSize) {
            lines.back().problem = kLineTooLong;
        } else {
            ParseLine(lines.back());
        }
        start = end + 1;
    }
    return lines;
}

// Unreadable lines go to the error sink once a process: the service reads the file every minute, and a line
// is known by its text, so rewrites of other values do not report it again. Under gReportLock.
constexpr size_t kMaxReportedLines = 100;  // per file; a stray file must not flood the log
std::mutex gReportLock;
SWSettingsStore::ErrorSink gErrorSink;
std::unordered_map<std::string, std::unordered_set<size_t>> gReportedLines;

// The name as the administrator wrote it, when the line has the shape of a value and the name is plain text;
// values never appear. A line without ":" may be a pasted secret ("c2VjcmV0="), so it shows no name.
std::string PrintableName(std::string_view raw) {
    size_t equals = raw.find('=');
    if (equals == std::string::npos || raw.find(':', equals + 1) == std::string::npos) {
        return std::string();
    }
    std::string_view name = TrimBlanks(raw.substr(0, equals));
    if (name.size() > 64) {
        return std::string();
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::string();
        }
    }
    return std::string(name);
}

void ReportUnreadableLines(const std::string& path, const std::vector<Line>& lines) {
    std::vector<std::string> messages;
    SWSettingsStore::ErrorSink sink;
    {
        std::lock_guard<std::mutex> guard(gReportLock);
        if (!gErrorSink) {
            return;  // remembered only once they are reported somewhere
        }
        std::unordered_set<size_t>& reported = gReportedLines[path];
        for (size_t number = 0; number < lines.size(); ++number) {
            const Line& line = lines[number];
            if (line.problem == nullptr || reported.size() > kMaxReportedLines) {
                continue;
            }
            // A line is known by its start: a line past the bound is not hashed whole at every read.
            if (!reported.insert(std::hash<std::string_view>{}(line.raw.substr(0, kMaxLineSize + 1)))
                     .second) {
                continue;
            }
            if (reported.size() > kMaxReportedLines) {
                messages.push_back("Settings file " + path + ": further unreadable lines are not reported.");
                continue;
            }
            std::string name = PrintableName(line.raw);
            messages.push_back("Settings file " + path + ", line " + std::to_string(number + 1) +
                               (name.empty() ? std::string() : " (\"" + name + "\")") +
                               " is ignored: " + line.problem + ".");
        }
        sink = gErrorSink;
    }
    for (const std::string& message : messages) {
        sink(message);
    }
}

enum class LoadResult { Loaded, Missing, Failed };

// Opens a file of the store without waiting: a FIFO in its place would hold the program before its first
// log line. Only a regular file is read.
LoadResult OpenFile(const std::string& path, SWFileDescriptor& fd, struct stat& info, std::string& error) {
    fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            return LoadResult::Missing;
        }
        error = SystemError("cannot open", path);
        return LoadResult::Failed;
    }
    if (fstat(fd.Get(), &info) != 0) {
        error = SystemError("cannot read", path);
        return LoadResult::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        fd.Reset();
        error = "cannot read " + path + ": not a regular file";
        return LoadResult::Failed;
    }
    return LoadResult::Loaded;
}

// A file over the limit is not read at all, however often it is asked.
LoadResult OpenWithinLimit(const std::string& path, SWFileDescriptor& fd, struct stat& info,
                           std::string& error) {
    LoadResult loaded = OpenFile(path, fd, info, error);
    if (loaded == LoadResult::Loaded && static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
        fd.Reset();
        error = kTooLarge + path;
        return LoadResult::Failed;
    }
    return loaded;
}

// `info` is the open file's: its size is reserved at once, as a text grown by appending costs more than the
// read itself at megabytes.
LoadResult ReadOpenFile(const std::string& path, int fd, const struct stat& info, std::string& content,
                        std::string& error) {
    content.clear();
    content.reserve(std::min(static_cast<size_t>(std::max<off_t>(info.st_size, 0)), kMaxFileSize) + 1);
    std::string readError;
    if (!SWFileOps::ReadAll(fd, content, readError, kMaxFileSize + 1)) {
        error = "cannot read " + path + ": " + readError;
        return LoadResult::Failed;
    }
    if (content.size() > kMaxFileSize) {
        content.clear();
        error = kTooLarge + path;
        return LoadResult::Failed;
    }
    return LoadResult::Loaded;
}

// One version of a file: any write moves its time of change, which no program can set.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    explicit FileVersion(const struct stat& info)
        : device(info.st_dev),
          inode(info.st_ino),
          size(info.st_size),
          modified(info.st_mtim),
          changed(info.st_ctim) {}
    bool operator==(const FileVersion& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// How long ago the file was modified, by this machine's clock; negative for a time ahead of it.
std::chrono::nanoseconds ModifiedAgo(const struct stat& info) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec - info.st_mtim.tv_sec) +
           std::chrono::nanoseconds(now.tv_nsec - info.st_mtim.tv_nsec);
}

// A save under way gets its time from the clock as it writes, so the time is at most a file server's
// small lead ahead of ours; a time further ahead was copied with the file or left by a clock set back
// since, and the file is as old as any.
constexpr auto kClockLead = std::chrono::seconds(1);

bool WrittenWithin(const struct stat& info, std::chrono::nanoseconds span) {
    const std::chrono::nanoseconds ago = ModifiedAgo(info);
    return ago < span && ago > -kClockLead;
}

// An editor that saves in place truncates the file and then writes it, one that saves by a new file may
// move the old one away first: for a moment the file is empty, ends inside a line or is missing. Read then,
// it would make values look missing, and a program would act on its defaults or write them back alone. Such
// a file is read again after a pause until it is whole; one that stays so is what its writer meant once
// nothing has changed it (or, for a missing one, its folder) for a second. Only a file modified within the
// last second is waited on, and each version of it once a process: a file left without its last line break
// costs one second, not one a read. A file this process never found is taken as missing at once: the key
// has not been made yet.
constexpr auto kSavePause = std::chrono::milliseconds(10);
constexpr auto kSaveSettle = std::chrono::seconds(1);
constexpr auto kSaveWait = std::chrono::seconds(5);

bool LooksCut(const std::string& content) {
    return content.empty() || content.back() != '\n';
}

std::mutex gFoundLock;
std::unordered_set<std::string> gFilesFound;  // under gFoundLock

void RememberFound(const std::string& path) {
    std::lock_guard<std::mutex> guard(gFoundLock);
    gFilesFound.insert(path);
}

bool FoundBefore(const std::string& path) {
    std::lock_guard<std::mutex> guard(gFoundLock);
    return gFilesFound.count(path) != 0;
}

// The version of each file (or, for one found missing, of its folder) last waited out: one that stays cut
// short is what its writer meant, and the next read takes it at once. A few files, the latest last.
constexpr size_t kSettledFilesKept = 8;
std::mutex gSettledLock;
std::vector<std::pair<std::string, FileVersion>> gSettled;  // under gSettledLock

bool Settled(const std::string& path, const struct stat& info) {
    const FileVersion version(info);
    std::lock_guard<std::mutex> guard(gSettledLock);
    return std::any_of(gSettled.begin(), gSettled.end(),
                       [&](const auto& entry) { return entry.first == path && entry.second == version; });
}

void RememberSettled(const std::string& path, const struct stat& info) {
    std::lock_guard<std::mutex> guard(gSettledLock);
    gSettled.erase(std::remove_if(gSettled.begin(), gSettled.end(),
                                  [&](const auto& entry) { return entry.first == path; }),
                   gSettled.end());
    if (gSettled.size() >= kSettledFilesKept) {
        gSettled.erase(gSettled.begin());
    }
    gSettled.emplace_back(path, FileVersion(info));
}

// Reads the whole store file, waiting out a save under way as above; Missing when it does not exist. `fd` and
// `info` are then those of the version read.
LoadResult LoadWhole(const std::string& path, SWFileDescriptor& fd, struct stat& info, std::string& content,
                     std::string& error) {
    const auto start = std::chrono::steady_clock::now();
    auto unchangedSince = start;
    std::optional<struct stat> seen;
    const std::string folder = SWFileOps::FolderOf(path);
    for (;;) {
        content.clear();
        LoadResult loaded = OpenFile(path, fd, info, error);
        if (loaded == LoadResult::Loaded) {
            loaded = ReadOpenFile(path, fd.Get(), info, content, error);
        }
        if (loaded == LoadResult::Loaded) {
            RememberFound(path);
        }
        struct stat changed = info;
        if (loaded == LoadResult::Missing && (!FoundBefore(path) || stat(folder.c_str(), &changed) != 0)) {
            return loaded;
        }
        if (loaded == LoadResult::Failed || (loaded == LoadResult::Loaded && !LooksCut(content)) ||
            !WrittenWithin(changed, kSaveSettle) || Settled(path, changed)) {
            return loaded;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!seen || !(FileVersion(*seen) == FileVersion(changed))) {
            seen = changed;
            unchangedSince = now;
        } else if (now - unchangedSince >= kSaveSettle) {
            RememberSettled(path, changed);
            return loaded;
        }
        if (now - start >= kSaveWait) {
            fd.Reset();
            error = "settings file " + path + " is being written by another program (it stayed cut short)";
            return LoadResult::Failed;
        }
        std::this_thread::sleep_for(kSavePause);
    }
}

// True when `fd` still holds exactly `text`.
bool HoldsText(int fd, const std::string& text) {
    std::string now;
    std::string ignored;
    return lseek(fd, 0, SEEK_SET) == 0 && SWFileOps::ReadAll(fd, now, ignored, text.size() + 1) &&
           now == text;
}

// True when what stands at `path` is the version read (`fd`, `info`; none when `missing`) and still holds
// the text read.
bool StillTheVersionRead(const std::string& path, bool missing, int fd, const struct stat& info,
                         const std::string& text) {
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) {
        return missing && errno == ENOENT;
    }
    return !missing && named.st_dev == info.st_dev && named.st_ino == info.st_ino && HoldsText(fd, text);
}

// A file that cannot be read answers with its values as this process last read them; before any was read it
// gives no value, and its callers keep what they had (ValueMissing tells them apart from a missing value).
// The reason goes to the error sink, once while it stays the same. Under gReportLock.
std::unordered_map<std::string, std::string> gReportedFailures;

void ReportLoadFailure(const std::string& path, const std::string& reason, bool keptValues) {
    SWSettingsStore::ErrorSink sink;
    {
        std::lock_guard<std::mutex> guard(gReportLock);
        if (!gErrorSink) {
            return;
        }
        std::string& reported = gReportedFailures[path];
        if (reported == reason) {
            return;
        }
        reported = reason;
        sink = gErrorSink;
    }
    sink(std::string("Settings file cannot be read, ") +
         (keptValues ? "its values as last read are kept: " : "none of its values is used: ") + reason + ".");
}

void ForgetLoadFailure(const std::string& path) {
    std::lock_guard<std::mutex> guard(gReportLock);
    gReportedFailures.erase(path);
}

std::string FoldedName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (static_cast<unsigned char>(c) < 0x80) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return folded;
}

// The values of one read of a store file, with what identifies that version of the file. The service reads
// several values a minute and a file may hold a line of megabytes: it is parsed again only when it changed.
struct ParsedFile {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    std::unordered_map<std::string, SWSettingsStore::Value> values;  // by FoldedName; the last line wins

    bool Describes(const struct stat& info) const {
        return info.st_dev == device && info.st_ino == inode && info.st_size == size &&
               info.st_mtim.tv_sec == modified.tv_sec && info.st_mtim.tv_nsec == modified.tv_nsec;
    }
};

// File times are coarse, and a replaced file's inode may come back at once: a file changed within the last
// seconds could change again under the same size and time, so it is not kept until it has been left alone.
// A time further ahead of the clock is no recent change: a change would give the file another time.
bool RecentlyModified(const struct stat& info) {
    constexpr time_t kSettleSeconds = 2;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t ago = now.tv_sec - info.st_mtim.tv_sec;
    return ago <= kSettleSeconds && ago >= -kSettleSeconds;
}

// A few files at a time, the latest used last; a writer replaces the file, so it never matches an old entry.
constexpr size_t kParsedFilesKept = 4;

using ParsedFiles = std::vector<std::pair<std::string, std::shared_ptr<const ParsedFile>>>;
std::mutex gParsedLock;
ParsedFiles gParsedFiles;
// The version last read of a few files, changed just now or not. Under gParsedLock.
ParsedFiles gLastRead;

std::shared_ptr<const ParsedFile> FindParsed(const std::string& path, const struct stat& info) {
    std::lock_guard<std::mutex> guard(gParsedLock);
    for (size_t i = 0; i < gParsedFiles.size(); ++i) {
        if (gParsedFiles[i].first == path && gParsedFiles[i].second->Describes(info)) {
            auto found = gParsedFiles[i];
            gParsedFiles.erase(gParsedFiles.begin() + static_cast<std::ptrdiff_t>(i));
            gParsedFiles.push_back(found);
            return found.second;
        }
    }
    return nullptr;
}

void KeepParsed(ParsedFiles& files, const std::string& path, std::shared_ptr<const ParsedFile> parsed) {
    std::lock_guard<std::mutex> guard(gParsedLock);
    files.erase(
        std::remove_if(files.begin(), files.end(), [&](const auto& entry) { return entry.first == path; }),
        files.end());
    if (files.size() >= kParsedFilesKept) {
        files.erase(files.begin());
    }
    files.emplace_back(path, std::move(parsed));
}

std::shared_ptr<const ParsedFile> LastRead(const std::string& path) {
    std::lock_guard<std::mutex> guard(gParsedLock);
    for (const auto& entry : gLastRead) {
        if (entry.first == path) {
            return entry.second;
        }
    }
    return nullptr;
}

}  // namespace

SWSettingsStore::SWSettingsStore(std::string path) : mPath(std::move(path)) {}

SWSettingsStore::SWSettingsStore(const SWSettingsStore& other)
    : mPath(other.mPath), mLastError(other.LastError()), mblnValueMissing(other.ValueMissing()) {}

SWSettingsStore& SWSettingsStore::operator=(const SWSettingsStore& other) {
    if (this != &other) {
        std::string error = other.LastError();
        bool missing = other.ValueMissing();
        mPath = other.mPath;
        mSetError(error, missing);
    }
    return *this;
}

void SWSettingsStore::SetErrorSink(ErrorSink sink) {
    std::lock_guard<std::mutex> guard(gReportLock);
    gErrorSink = std::move(sink);
}

std::string SWSettingsStore::DefaultPath() {
    return SWFolders::SettingsFilePath();
}

std::string SWSettingsStore::LastError() const {
    std::lock_guard<std::mutex> guard(mErrorLock);
    return mLastError;
}

bool SWSettingsStore::ValueMissing() const {
    std::lock_guard<std::mutex> guard(mErrorLock);
    return mblnValueMissing;
}

void SWSettingsStore::mSetError(const std::string& text, bool valueMissing) const {
    std::lock_guard<std::mutex> guard(mErrorLock);
    mLastError = text;
    mblnValueMissing = valueMissing;
}

bool SWSettingsStore::mblnFind(const std::string& name, Value& value) const {
    // Writers of the store swap a whole new file in, so every open finds a whole file unless an editor is
    // saving it (see LoadWhole): the shared lock only lets a write under way finish first. A lock another
    // program keeps past the wait is read past, as a read that failed for it would look like a missing value,
    // and its callers would write their defaults over what was set. Opened without waiting, as the file is: a
    // FIFO in its place would hold every program at the open, while the lock itself works on whatever opens.
    const std::string lockPath = mPath + ".lock";
    SWFileDescriptor lock(open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    std::string error;
    if (lock.Valid()) {
        std::string ignored;
        Lock(lockPath, lock.Get(), LOCK_SH, ignored);
    }
    SWFileDescriptor fd;
    struct stat info {};
    LoadResult loaded = OpenWithinLimit(mPath, fd, info, error);
    std::shared_ptr<const ParsedFile> parsed;
    if (loaded != LoadResult::Failed &&
        !(loaded == LoadResult::Loaded && (parsed = FindParsed(mPath, info)))) {
        std::string content;
        if (loaded == LoadResult::Loaded) {
            loaded = ReadOpenFile(mPath, fd.Get(), info, content, error);
        }
        if (loaded != LoadResult::Failed && (loaded == LoadResult::Missing || LooksCut(content))) {
            lock.Reset();  // a save under way is waited out without keeping writers waiting
            loaded = LoadWhole(mPath, fd, info, content, error);
        }
        if (loaded == LoadResult::Loaded) {
            auto fresh = std::make_shared<ParsedFile>();
            fresh->device = info.st_dev;
            fresh->inode = info.st_ino;
            fresh->size = info.st_size;
            fresh->modified = info.st_mtim;
            std::vector<Line> lines = ParseFile(content);
            ReportUnreadableLines(mPath, lines);
            for (Line& line : lines) {
                if (line.value) {
                    std::string key = FoldedName(line.value->name);
                    fresh->values[key] = std::move(*line.value);
                }
            }
            if (!RecentlyModified(info)) {
                KeepParsed(gParsedFiles, mPath, fresh);
            }
            parsed = std::move(fresh);
        }
    }
    if (loaded == LoadResult::Failed) {
        parsed = LastRead(mPath);
        ReportLoadFailure(mPath, error, parsed != nullptr);
    } else {
        ForgetLoadFailure(mPath);
    }
    if (loaded == LoadResult::Loaded) {
        RememberFound(mPath);
        KeepParsed(gLastRead, mPath, parsed);
    } else if (!parsed) {
        mSetError(loaded == LoadResult::Missing ? "settings file missing: " + mPath : error,
                  loaded == LoadResult::Missing);
        return false;
    }
    auto found = parsed->values.find(FoldedName(name));
    if (found == parsed->values.end()) {
        mSetError("value missing: " + name, true);
        return false;
    }
    value = found->second;
    return true;
}

bool SWSettingsStore::Readable() const {
    SWFileDescriptor fd;
    struct stat info {};
    std::string error;
    switch (OpenWithinLimit(mPath, fd, info, error)) {
        case LoadResult::Loaded:
            mSetError(std::string());
            return true;
        case LoadResult::Missing:
            mSetError("settings file missing: " + mPath, true);
            return false;
        case LoadResult::Failed:
        default:
            ReportLoadFailure(mPath, error, LastRead(mPath) != nullptr);
            mSetError(error);
            return false;
    }
}

bool SWSettingsStore::ReadString(const std::string& name, std::string& text) const {
    return ReadString(name, text, kMaxReadText);
}

bool SWSettingsStore::ReadString(const std::string& name, std::string& text, size_t maxLength) const {
    text.clear();
    Value value;
    if (!mblnFind(name, value)) {
        return false;
    }
    if (value.type == ValueType::Number) {
        mSetError("value is not a text: " + name, true);
        return false;
    }
    if (value.text.size() > maxLength) {
        mSetError("text too long: " + name, true);
        return false;
    }
    text = std::move(value.text);
    return true;
}

bool SWSettingsStore::ReadNumber(const std::string& name, uint32_t& number) const {
    Value value;
    if (!mblnFind(name, value)) {
        return false;
    }
    if (value.type != ValueType::Number) {
        mSetError("value is not a number: " + name, true);
        return false;
    }
    number = value.number;
    return true;
}

bool SWSettingsStore::WriteString(const std::string& name, const std::string& text, ValueType type) {
    if (type == ValueType::Number) {
        mSetError("a text cannot be written as a number: " + name);
        return false;
    }
    Value value;
    value.name = name;
    value.type = type;
    value.text = text;
    return mblnWrite(name, &value);
}

bool SWSettingsStore::WriteNumber(const std::string& name, uint32_t number) {
    Value value;
    value.name = name;
    value.type = ValueType::Number;
    value.number = number;
    return mblnWrite(name, &value);
}

bool SWSettingsStore::DeleteValue(const std::string& name) {
    return mblnWrite(name, nullptr);
}

namespace {

enum class Composed { Changed, Kept, NotFound };

// The file's text with the value `name` set to `value`, or removed when that is null; Kept when it holds
// that value already. With `stored`, a number the file holds under the name is kept and handed back instead.
Composed Compose(const std::string& path, const std::string& content, const std::string& name,
                 const SWSettingsStore::Value* value, SWSettingsStore::Value* stored, std::string& result) {
    std::vector<Line> lines = ParseFile(content);
    ReportUnreadableLines(path, lines);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {  // the last line is the one read
        if (line->value && EqualNames(line->value->name, name)) {
            const SWSettingsStore::Value& found = *line->value;
            if (stored && found.type == ValueType::Number) {
                *stored = found;
                return Composed::Kept;
            }
            // The file is rewritten only for a change: a rewrite is one more chance to meet an editor.
            if (value && !stored && found.type == value->type &&
                (value->type == ValueType::Number ? found.number == value->number
                                                  : found.text == value->text)) {
                return Composed::Kept;
            }
            break;
        }
    }
    result.clear();
    bool placed = false;
    for (const Line& line : lines) {
        if (line.value && EqualNames(line.value->name, name)) {
            if (value && !placed) {
                SWSettingsStore::Value kept = *value;
                kept.name = line.value->name;  // the first spelling stays, as the registry keeps it
                result += FormatLine(kept) + '\n';
            }
            placed = true;
            continue;
        }
        result.append(line.raw);
        result += '\n';
    }
    if (!value && !placed) {
        return Composed::NotFound;
    }
    if (value && !placed) {
        result += FormatLine(*value) + '\n';
    }
    return Composed::Changed;
}

// A version saved by another program (an editor takes no lock) between the read and the rename is read
// again and the value set on it, a few times and a few seconds at most, as the lock is held meanwhile.
constexpr int kWriteAttempts = 20;

}  // namespace

bool SWSettingsStore::WriteDefaultNumber(const std::string& name, uint32_t& number) {
    Value value;
    value.name = name;
    value.type = ValueType::Number;
    value.number = number;
    Value stored;
    if (!mblnWrite(name, &value, &stored)) {
        return false;
    }
    if (stored.type == ValueType::Number && !stored.name.empty()) {
        number = stored.number;
    }
    return true;
}

// Read-modify-write of one value under the exclusive lock; `value` null deletes it.
bool SWSettingsStore::mblnWrite(const std::string& name, const Value* value, Value* stored) {
    // A folder the store makes is private (the file holds secrets); one that exists is the administrator's.
    std::string error;
    if (value && !SWFolders::CreatePrivateFolder(SWFileOps::FolderOf(mPath), error,
                                                 SWFolders::ExistingFolder::KeepMode)) {
        mSetError("cannot use the folder of " + mPath + ": " + error);
        return false;
    }
    const std::string lockPath = mPath + ".lock";
    SWFileDescriptor lock(
        open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!lock.Valid()) {
        mSetError(errno == ENOENT ? "value missing: " + name : SystemError("cannot open the lock of", mPath));
        return false;
    }
    if (!Lock(lockPath, lock.Get(), LOCK_EX, error)) {
        mSetError(error);
        return false;
    }
    SWFileDescriptor read;
    struct stat readInfo {};
    std::string content;
    const auto deadline = std::chrono::steady_clock::now() + kSaveWait;
    for (int attempt = 0;; ++attempt) {
        LoadResult loaded = LoadWhole(mPath, read, readInfo, content, error);
        if (loaded == LoadResult::Failed) {
            mSetError(error);  // rewriting a file we cannot read would lose its values
            return false;
        }
        if (attempt == kWriteAttempts || (attempt > 0 && std::chrono::steady_clock::now() > deadline)) {
            mSetError("settings file " + mPath + " kept changing while " + name + " was written");
            return false;
        }
        const bool missing = loaded == LoadResult::Missing;
        if (missing && !value) {
            mSetError("value missing: " + name);
            return false;
        }
        std::string result;
        Composed composed = Compose(mPath, missing ? kHeader : content, name, value, stored, result);
        if (composed == Composed::NotFound) {
            mSetError("value missing: " + name);
            return false;
        }
        if (composed == Composed::Kept) {
            return true;
        }
        if (result.size() > kMaxFileSize) {
            mSetError("settings file would grow too large: " + mPath);
            return false;
        }
        SWFileReplacement replacement(mPath);
        if (!replacement.Create(0600, error)) {
            mSetError(error);
            return false;
        }
        if (!SWFileOps::WriteAll(replacement.Descriptor(), result, error) || !replacement.Flush(error)) {
            mSetError("cannot write " + replacement.TemporaryPath() + ": " + error);
            return false;
        }
        if (!StillTheVersionRead(mPath, missing, read.Get(), readInfo, content)) {
            continue;
        }
        if (missing) {
            if (!replacement.Commit(error)) {
                mSetError(error);
                return false;
            }
            return true;
        }
        // Swapped rather than renamed over: what stood at the name is then still at hand, and a save that
        // came after the check above (a new file, or this one written in place) goes back to the name.
        if (!replacement.Exchange(error)) {
            mSetError(error);
            return false;
        }
        // Looked at twice: an editor whose open found the old file just before the swap truncates and writes
        // it a moment after, and a busy machine stretches that moment.
        const auto untouched = [&] {
            struct stat replaced {};
            return stat(replacement.TemporaryPath().c_str(), &replaced) == 0 &&
                   replaced.st_dev == readInfo.st_dev && replaced.st_ino == readInfo.st_ino &&
                   HoldsText(read.Get(), content);
        };
        if (untouched()) {
            std::this_thread::sleep_for(kSavePause);
            if (untouched()) {
                return true;
            }
        }
        if (!replacement.Restore(error)) {
            mSetError(error);
            return false;
        }
    }
}
