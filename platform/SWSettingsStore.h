#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The product's settings key, kept as one text file of typed values (one value a line, "name=type:data", with
// backslash escapes so every byte survives). Administrators edit it by hand, so blanks around the name, the
// type and the data are dropped on reading; the writer escapes a blank a text must keep at either end. A
// missing file is a missing key. Writes rewrite the file under an exclusive lock through a temporary file
// swapped in for it, so concurrent writers lose nothing and a reader never sees half a file; an editor takes
// no lock, so a read waits out a save under way, and a write whose file was saved meanwhile is made again on
// what was saved. Reads wait a while for a shared lock and then read without it: a lock another program keeps
// for seconds never fails a read, only a write, with the reason in LastError. The file is 0600: secrets live
// here.
class SWSettingsStore {
  public:
    enum class ValueType { String, ExpandString, Number };

    // Longest text a read hands back; longer ones count as missing.
    static constexpr size_t kMaxReadText = 259;

    explicit SWSettingsStore(std::string path = DefaultPath());
    SWSettingsStore(const SWSettingsStore& other);
    SWSettingsStore& operator=(const SWSettingsStore& other);
    static std::string DefaultPath();

    const std::string& Path() const { return mPath; }

    // Whether the file opens for reading now: a regular file within the size limit, opened without waiting.
    // Otherwise LastError says why (ValueMissing when there is no file), and the reason for a file that is
    // there goes to the error sink as a failed read's does.
    bool Readable() const;
    // False when the key or value is missing, of another type, or 260 bytes or longer; the text is emptied
    // first.
    bool ReadString(const std::string& name, std::string& text) const;
    // The same with another limit, for the few values whose readers hold longer texts.
    bool ReadString(const std::string& name, std::string& text, size_t maxLength) const;
    // False when the key or value is missing or not a number; the number is then unchanged.
    bool ReadNumber(const std::string& name, uint32_t& number) const;
    bool WriteString(const std::string& name, const std::string& text, ValueType type = ValueType::String);
    bool WriteNumber(const std::string& name, uint32_t number);
    // For a default: writes the number only when the value is missing or not a number. When a number is
    // there (set since the caller read it missing), nothing is written and `number` becomes it.
    bool WriteDefaultNumber(const std::string& name, uint32_t& number);
    // False when the value did not exist or could not be removed.
    bool DeleteValue(const std::string& name);

    // Text of the last failure of any operation on this object.
    std::string LastError() const;
    // After a failed read: true when the value is missing (absent from a file that was read, of another
    // type or too long, or no file at all); false when the file could not be read now, which says nothing
    // about the value, so nothing may be written or done in its place. A file this process read before and
    // cannot read now answers as it was then.
    bool ValueMissing() const;

    // Where lines of a settings file that cannot be read are reported, each once a process and without its
    // value; such lines are otherwise skipped as missing values. None by default: the program's error log
    // installs itself here.
    using ErrorSink = std::function<void(const std::string& message)>;
    static void SetErrorSink(ErrorSink sink);

    struct Value;  // one stored value; defined where the file format lives

  private:
    bool mblnFind(const std::string& name, Value& value) const;
    bool mblnWrite(const std::string& name, const Value* value, Value* stored = nullptr);
    void mSetError(const std::string& text, bool valueMissing = false) const;

    std::string mPath;
    mutable std::mutex mErrorLock;
    mutable std::string mLastError;
    mutable bool mblnValueMissing = false;
};
