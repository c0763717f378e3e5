#pragma once

#include <cstddef>
#include <string>

// How one kind of text is enciphered: key and IV as hex texts, how many key bytes Blowfish takes from the key
// text, whether the data is gzipped first and whether the Base64 text is broken into 72-character lines.
struct SWCipherParams {
    std::string keyHex;
    std::string ivHex;
    size_t keyBytes = 16;
    bool gzip = true;
    bool base64Lines = true;
};

// The one place that compresses, enciphers and encodes. Nothing here throws: failures are a false result with
// an error text, which never holds key material or plain text.
class SWCipher {
  public:
    // plain -> [gzip] -> Blowfish-CBC with PKCS padding -> Base64.
    static bool Encipher(const SWCipherParams& params, const std::string& plain, std::string& out,
                         std::string& error);
    // The reverse chain. A false result means the cipher text was rejected (bad length, padding or gzip
    // stream) or the key material was malformed; `out` is then empty.
    static bool Decipher(const SWCipherParams& params, const std::string& cipherText, std::string& out,
                         std::string& error);

    // gzip with deflate level 6 and a 32 KiB window.
    static bool Gzip(const std::string& data, std::string& out, std::string& error);
    // Checks the header, the deflate stream, its CRC and its length.
    static bool Gunzip(const std::string& data, std::string& out, std::string& error);

    // Blowfish in CBC mode with PKCS padding; the key and IV are raw bytes (IV of 8 bytes).
    static bool BlowfishEncrypt(const std::string& key, const std::string& iv, const std::string& data,
                                std::string& out, std::string& error);
    static bool BlowfishDecrypt(const std::string& key, const std::string& iv, const std::string& data,
                                std::string& out, std::string& error);

    // Standard alphabet with "=" fill. With line breaks every line, the last included, ends with LF and holds
    // at most 72 characters. Empty data gives an empty text.
    static std::string Base64Encode(const std::string& data, bool lineBreaks);
    // Characters outside the alphabet (line breaks, blanks, "=") are skipped.
    static std::string Base64Decode(const std::string& text);

    // Upper-case hex digits.
    static std::string HexEncode(const std::string& data);
    // Strict: false unless the text is an even number of hex digits (either case) and nothing else.
    static bool HexDecode(const std::string& text, std::string& out);
    static bool IsHex(const std::string& text);

    // SHA-256 of a file's content as 64 upper-case hex digits.
    static bool Sha256File(const std::string& path, std::string& hexDigest, std::string& error);
};
