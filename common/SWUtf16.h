#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

// Text is UTF-8 inside the programs; UTF-16 (char16_t) only where files and documents are UTF-16LE.
// Ill-formed input never fails a conversion: each ill-formed sequence becomes U+FFFD.

// Each maximal ill-formed UTF-8 subpart (overlong forms, encoded surrogates, values above U+10FFFF,
// stray or missing continuation bytes) becomes one U+FFFD. Embedded NULs are kept.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Surrogate pairs become one code point; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The UTF-16LE bytes of the units, low byte first, nothing added.
std::string Utf16ToBytesLE(std::u16string_view utf16);
// Reads bytes as UTF-16LE units; a dangling odd byte at the end becomes U+FFFD.
std::u16string BytesLEToUtf16(std::string_view bytes);

// Text file contents to UTF-8: FF FE starts UTF-16LE, EF BB BF starts UTF-8 (both marks dropped); without a
// mark the text is UTF-16LE when its second byte is 0 and its first is not, else UTF-8.
std::string TextBytesToUtf8(std::string_view bytes);
// Reads a whole UTF-16LE or UTF-8 file (see TextBytesToUtf8) into UTF-8. False with an error text when the
// file cannot be read; the out text is then untouched.
bool ReadTextFileAsUtf8(const std::string& path, std::string& utf8, std::string& errorText);

// Collects a UTF-16 text and saves it as UTF-16LE, byte for byte (line ends and indentation are the
// caller's), replacing the target file atomically.
class SWUtf16Writer {
  public:
    // With the mark the text starts with U+FEFF, which is saved as FF FE.
    explicit SWUtf16Writer(bool withByteOrderMark = true);

    void Append(std::string_view utf8);
    void Append(std::u16string_view utf16);
    SWUtf16Writer& operator<<(std::string_view utf8) {
        Append(utf8);
        return *this;
    }
    SWUtf16Writer& operator<<(std::u16string_view utf16) {
        Append(utf16);
        return *this;
    }

    const std::u16string& Text() const { return mstrText; }
    std::string Bytes() const { return Utf16ToBytesLE(mstrText); }

    // Writes a temporary file in the target's folder, flushes it to disk and renames it over the target.
    // On failure: false with an error text, the old target untouched and no temporary file left behind.
    // The mode defaults to owner-only because some of these files carry secrets.
    bool SaveToFile(const std::string& path, std::string& errorText, mode_t mode = 0600) const;

  private:
    std::u16string mstrText;
};
