#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

// Typed reads from pugixml nodes, XML escaping and document loading. Texts are UTF-8.
//
// Values are read exactly once unescaped: the parser already resolves entity references, so a stored
// "a&amp;lt;b" is read as "a&lt;b", never as "a<b".
//
// Numbers follow one strict rule, independent of the locale: blanks around them are ignored, then an optional
// sign and decimal digits (a full stop and further digits for double, no exponent); anything else, or a value
// out of the type's range, gives the default.
class XmlUtils {
  public:
    virtual ~XmlUtils() = default;

    // "&amp;", "&lt;", "&gt;", "&apos;" back to their characters, each in turn over the whole text; an
    // escaped reference is therefore resolved twice ("&amp;lt;" gives "<"). Not used by the readers below.
    static std::string Unescape(std::string_view text);
    // "&" first, then "<", ">" and "'" to their references; every character below 32 and the non-characters
    // U+FFFE and U+FFFF become a blank, so any text stays well-formed XML. The double quote stays: values go
    // into elements or single-quoted attributes.
    static std::string Escape(std::string_view text);
    // For a file people edit by hand: "&", "<" and ">" to their references; tab, line feed and carriage
    // return kept, the other characters XML 1.0 does not allow (controls, U+FFFE, U+FFFF) left out.
    static std::string EscapeKeepingLines(std::string_view text);
    // "<name>markup</name>"; the markup is taken as it is (escape a text first).
    static std::string Element(std::string_view name, std::string_view markup);
    // A plain XML name (letter or '_' first, then letters, digits, '_', '-', '.'): safe as an element name
    // and inside an XPath expression.
    static bool IsXmlName(const std::string& name);

    // The text of the first child element of that name, converted to the default's type; a missing child or
    // a text that does not convert gives the default. Text values are the child's full text as stored.
    // Booleans accept "true"/"false" ignoring case, or a number (non-zero is true).
    static int32_t GetChildValue(pugi::xml_node node, const char* childName, int32_t defaultValue);
    static int64_t GetChildValue(pugi::xml_node node, const char* childName, int64_t defaultValue);
    static uint32_t GetChildValue(pugi::xml_node node, const char* childName, uint32_t defaultValue);
    static double GetChildValue(pugi::xml_node node, const char* childName, double defaultValue);
    static bool GetChildValue(pugi::xml_node node, const char* childName, bool defaultValue);
    static std::string GetChildValue(pugi::xml_node node, const char* childName,
                                     const std::string& defaultValue);
    // Keeps a literal default from being taken as a bool.
    static std::string GetChildValue(pugi::xml_node node, const char* childName, const char* defaultValue);

    // The attribute's text into the out text; false, with the out text unchanged, when there is none.
    static bool GetAttributeValue(pugi::xml_node node, const char* attributeName, std::string& value);

    // Loads a UTF-8 text. False with "line L, column C: reason" when it does not parse.
    static bool LoadDocumentFromText(pugi::xml_document& document, std::string_view utf8,
                                     std::string& errorText);
    // Loads a UTF-16LE or UTF-8 file. False with an error text naming the file when it cannot be read or
    // parsed.
    static bool LoadDocumentFromFile(pugi::xml_document& document, const std::string& path,
                                     std::string& errorText);
};
