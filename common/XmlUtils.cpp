/*
 * Two groups of helpers feed the public XmlUtils members. Text goes through Trim and CheckNumber
 * before std::from_chars, so "1e3", "0x10" or a comma decimal fall back to the default. Child
 * reads collect the child's character data first and then convert it. Escaping goes through one
 * loop that switches on keepLines. Loading turns pugixml's byte offset into a line and column for
 * the error text.
 */
#include "common/XmlUtils.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "common/SWUtf16.h"

namespace {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    // Searching resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again.
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    // A text made only of blanks, or an empty one, gives an empty view, which CheckNumber then
    // rejects for having no digit.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Splits off an optional sign; the rest must be digits, with at most one full stop when allowed.
bool CheckNumber(std::string_view text, bool allowPoint, bool& negative, std::string_view& body) {
    // Example: "-3.5" with allowPoint gives negative true and body "3.5". "+" alone fails because
    // it has no digit, and "1.2.3" fails at its second full stop.
    negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    bool digit = false, point = false;
    for (char c : text) {
        if (IsDigit(c)) {
            digit = true;
        } else if (c == '.' && allowPoint && !point) {
            point = true;
        } else {
            return false;
        }
    }
    body = text;
    return digit;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    bool negative = false;
    std::string_view body;
    if (!CheckNumber(Trim(text), std::is_floating_point_v<T>, negative, body)) {
        return false;
    }
    // A minus sign is refused for unsigned types here, so "-0" is no valid uint32_t either.
    if (negative && std::is_unsigned_v<T>) {
        return false;
    }
    // from_chars takes a minus sign but no plus sign.
    std::string digits = negative ? "-" : "";
    digits.append(body);
    T parsed{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // Out of range or not fully consumed leaves value untouched. For example, "3000000000" for
    // int32_t gives result_out_of_range.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return false;
    }
    value = parsed;
    return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // This compares ASCII only, and texts of different length never match, because std::equal is
    // given both ends.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
    });
}

// All character data below the node, in document order.
void CollectText(pugi::xml_node node, std::string& text) {
    // Comments and processing instructions are skipped. Nested text is joined, so
    // <a>x<b>y</b>z</a> gives "xyz".
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        } else if (child.type() == pugi::node_element) {
            CollectText(child, text);
        }
    }
}

bool ChildText(pugi::xml_node node, const char* childName, std::string& text) {
    pugi::xml_node child = node.child(childName);
    if (!child) {
        return false;
    }
    // The text is cleared only once the child exists. An empty child gives true with "", so the
    // string reader returns "" rather than its default.
    text.clear();
    CollectText(child, text);
    return true;
}

template <typename T>
T ChildNumber(pugi::xml_node node, const char* childName, T defaultValue) {
    std::string text;
    // ParseNumber writes value only on success, so the default also stands after a failed parse.
    T value = defaultValue;
    if (ChildText(node, childName, text) && ParseNumber(text, value)) {
        return value;
    }
    return defaultValue;
}

// Both escapes: keepLines keeps tab, line feed and carriage return, leaves out what XML 1.0 does not allow
// and keeps "'"; otherwise every control and non-character becomes a blank and "'" is escaped too.
std::string EscapeText(std::string_view text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // U+FFFE and U+FFFF; ill-formed UTF-8 needs nothing here, the UTF-16 writer turns it into U+FFFD.
        if (text.compare(at, 2, "\xEF\xBF") == 0 && at + 2 < text.size() &&
            (text[at + 2] == '\xBE' || text[at + 2] == '\xBF')) {
            at += 2;
            if (!keepLines) {
                out += ' ';
            }
            continue;
        }
        // DEL (0x7F) and bytes of 0x80 and above are not caught here and pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
            if (!keepLines) {
                out += ' ';
            } else if (c == '\t' || c == '\n' || c == '\r') {
                out += c;
            }
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += keepLines ? "'" : "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string XmlUtils::Unescape(std::string_view text) {
    std::string out = ReplaceAll(std::string(text), "&amp;", "&");
    out = ReplaceAll(std::move(out), "&lt;", "<");
    out = ReplaceAll(std::move(out), "&gt;", ">");
    return ReplaceAll(std::move(out), "&apos;", "'");
}

std::string XmlUtils::Escape(std::string_view text) {
    return EscapeText(text, false);
}

std::string XmlUtils::EscapeKeepingLines(std::string_view text) {
    return EscapeText(text, true);
}

std::string XmlUtils::Element(std::string_view name, std::string_view markup) {
    std::string out;
    // The 5 counts "<", ">", "</" and ">". For example, name "a" and markup "x" need 2 + 1 + 5 = 8
    // characters.
    out.reserve(name.size() * 2 + markup.size() + 5);
    out += '<';
    out += name;
    out += '>';
    out += markup;
    out += "</";
    out += name;
    out += '>';
    return out;
}

int32_t XmlUtils::GetChildValue(pugi::xml_node node, const char* childName, int32_t defaultValue) {
    return ChildNumber(node, childName, defaultValue);
}

int64_t XmlUtils::GetChildValue(pugi::xml_node node, const char* childName, int64_t defaultValue) {
    return ChildNumber(node, childName, defaultValue);
}

uint32_t XmlUtils::GetChildValue(pugi::xml_node node, const char* childName, uint32_t defaultValue) {
    return ChildNumber(node, childName, defaultValue);
}

double XmlUtils::GetChildValue(pugi::xml_node node, const char* childName, double defaultValue) {
    return ChildNumber(node, childName, defaultValue);
}

bool XmlUtils::GetChildValue(pugi::xml_node node, const char* childName, bool defaultValue) {
    std::string text;
    if (!ChildText(node, childName, text)) {
        return defaultValue;
    }
    const std::string_view trimmed = Trim(text);
    if (EqualsIgnoringCase(trimmed, "true")) {
        return true;
    }
    if (EqualsIgnoringCase(trimmed, "false")) {
        return false;
    }
    int64_t number = 0;
    // Examples: " TRUE " is true, "2" is true, "0" is false, and "yes" or "" gives the default.
    return ParseNumber(trimmed, number) ? number != 0 : defaultValue;
}

std::string XmlUtils::GetChildValue(pugi::xml_node node, const char* childName,
                                    const std::string& defaultValue) {
    std::string text;
    return ChildText(node, childName, text) ? text : defaultValue;
}

std::string XmlUtils::GetChildValue(pugi::xml_node node, const char* childName, const char* defaultValue) {
    // A null default is read as "", so a missing child then yields an empty string.
    return GetChildValue(node, childName, std::string(defaultValue ? defaultValue : ""));
}

bool XmlUtils::GetAttributeValue(pugi::xml_node node, const char* attributeName, std::string& value) {
    pugi::xml_attribute attribute = node.attribute(attributeName);
    if (!attribute) {
        return false;
    }
    value = attribute.value();
    return true;
}

bool XmlUtils::LoadDocumentFromText(pugi::xml_document& document, std::string_view utf8,
                                    std::string& errorText) {
    const pugi::xml_parse_result result =
        document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    if (result) {
        return true;
    }
    const size_t offset = std::min(static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0)), utf8.size());
    const std::string_view before = utf8.substr(0, offset);
    const size_t line = std::count(before.begin(), before.end(), '\n') + 1;
    const size_t lineStart = before.rfind('\n');
    const size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    errorText =
        "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + result.description();
    return false;
}

bool XmlUtils::LoadDocumentFromFile(pugi::xml_document& document, const std::string& path,
                                    std::string& errorText) {
    std::string text;
    // The reader's own error text is passed through unchanged. Only a parse failure gets the path
    // prefixed.
    if (!ReadTextFileAsUtf8(path, text, errorText)) {
        return false;
    }
    if (!LoadDocumentFromText(document, text, errorText)) {
        errorText = "Could not parse '" + path + "', " + errorText;
        return false;
    }
    return true;
}

bool XmlUtils::IsXmlName(const std::string& name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        return false;
    }
    // The first character is tested again here, which it passes because a letter or '_' is also in
    // the wider set.
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; });
}
