/*
 * Wraps Crypto++ pipelines for gzip, Blowfish-CBC, Base64, hex and SHA-256 behind calls that
 * report failure as a false result and an error text. Encipher has KeyMaterial decode the hex key
 * and IV into SecByteBlocks, gzips when asked, runs CbcTransform and then Base64-encodes the
 * result. Decipher runs the same steps in reverse. The gzip, gunzip, Blowfish and file-hash
 * pipelines run inside Guarded, which turns any exception into an error text and blanks the
 * partial output. Intermediate strings that hold compressed or decrypted plain text are blanked
 * with Wipe before they are dropped.
 */
#include "common/SWCipher.h"

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>

namespace {

using CryptoPP::byte;

// The deflate level and the log2 of the window (2^15 = 32 KiB) passed to Crypto++'s Gzip filter;
// the third constant is the Base64 line length used when line breaks are asked for.
constexpr int kDeflateLevel = 6;
constexpr int kLog2Window = 15;
constexpr int kBase64LineLength = 72;

// Intermediate buffers hold compressed plain text; blank them before they are freed.
void Wipe(std::string& text) {
    if (!text.empty()) {
        // explicit_bzero is used so the compiler cannot drop the blanking as a dead store before
        // the buffer is freed.
        explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

// Crypto++ sources take byte pointers; this views the string's own storage without copying it.
const byte* Bytes(const std::string& text) {
    return reinterpret_cast<const byte*>(text.data());
}

// Runs one Crypto++ step; every exception becomes a false result with its text.
template <typename Step>
bool Guarded(Step&& step, std::string& out, std::string& error) {
    // Cleared first, so a success leaves no stale error from an earlier call.
    error.clear();
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        // A non-standard exception carries no text, so the error stays empty.
        error.clear();
    }
    // The partial output may be a fragment of plain text from a half-finished decryption or
    // decompression, so it is blanked and a failure never hands it back.
    Wipe(out);
    return false;
}

// Checks the key and IV lengths before any cipher is built, so Crypto++ never sees an out-of-range
// key. The whole input then passes through a StreamTransformationFilter, which adds PKCS padding
// when encrypting and checks and strips it when decrypting; a bad length or bad padding throws,
// and Guarded turns that into false.
bool CbcTransform(bool encrypt, const byte* key, size_t keyLength, const byte* iv, size_t ivLength,
                  const std::string& data, std::string& out, std::string& error) {
    out.clear();
    if (keyLength < CryptoPP::Blowfish::MIN_KEYLENGTH || keyLength > CryptoPP::Blowfish::MAX_KEYLENGTH) {
        error = "Blowfish key length out of range";
        return false;
    }
    if (ivLength != CryptoPP::Blowfish::BLOCKSIZE) {
        error = "Blowfish IV must be 8 bytes";
        return false;
    }
    return Guarded(
        [&] {
            using Padding = CryptoPP::BlockPaddingSchemeDef;
            if (encrypt) {
                CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Encryption cipher(key, keyLength, iv);
                // The source takes ownership of the filter chain it is given. Passing true pumps
                // all input in the constructor, so out is complete before the source goes out of
                // scope.
                CryptoPP::StringSource source(
                    data, true,
                    new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out),
                                                             Padding::PKCS_PADDING));
            } else {
                CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Decryption cipher(key, keyLength, iv);
                CryptoPP::StringSource source(
                    data, true,
                    new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out),
                                                             Padding::PKCS_PADDING));
            }
        },
        out, error);
}

// Decodes the key and IV texts of the params into wiped-on-free buffers.
bool KeyMaterial(const SWCipherParams& params, CryptoPP::SecByteBlock& key, CryptoPP::SecByteBlock& iv,
                 std::string& error) {
    // The key text may be longer than needed, since only its first 2 * keyBytes digits are
    // decoded. For example, a 64-digit text with keyBytes 16 uses only its first 32 digits. The IV
    // text must be exactly 16 digits.
    if (!SWCipher::IsHex(params.keyHex) || params.keyHex.size() / 2 < params.keyBytes) {
        error = "malformed cipher key text";
        return false;
    }
    if (!SWCipher::IsHex(params.ivHex) || params.ivHex.size() != 2 * CryptoPP::Blowfish::BLOCKSIZE) {
        error = "malformed cipher IV text";
        return false;
    }
    // CleanNew sizes the block and zero-fills it; a SecByteBlock zeroes its memory when it is
    // freed.
    key.CleanNew(params.keyBytes);
    CryptoPP::StringSource keySource(
        Bytes(params.keyHex), 2 * params.keyBytes, true,
        new CryptoPP::HexDecoder(new CryptoPP::ArraySink(key.data(), key.size())));
    iv.CleanNew(CryptoPP::Blowfish::BLOCKSIZE);
    CryptoPP::StringSource ivSource(params.ivHex, true,
                                    new CryptoPP::HexDecoder(new CryptoPP::ArraySink(iv.data(), iv.size())));
    return true;
}

}  // namespace

bool SWCipher::Encipher(const SWCipherParams& params, const std::string& plain, std::string& out,
                        std::string& error) {
    out.clear();
    CryptoPP::SecByteBlock key;
    CryptoPP::SecByteBlock iv;
    if (!KeyMaterial(params, key, iv, error)) {
        return false;
    }
    std::string packed;
    // With gzip off, packed stays empty and the plain text is enciphered directly.
    if (params.gzip && !Gzip(plain, packed, error)) {
        return false;
    }
    std::string encrypted;
    bool ok = CbcTransform(true, key.data(), key.size(), iv.data(), iv.size(), params.gzip ? packed : plain,
                           encrypted, error);
    // The compressed plain text is blanked whether or not encryption succeeded.
    Wipe(packed);
    if (ok) {
        out = Base64Encode(encrypted, params.base64Lines);
    }
    return ok;
}

bool SWCipher::Decipher(const SWCipherParams& params, const std::string& cipherText, std::string& out,
                        std::string& error) {
    out.clear();
    CryptoPP::SecByteBlock key;
    CryptoPP::SecByteBlock iv;
    if (!KeyMaterial(params, key, iv, error)) {
        return false;
    }
    std::string decrypted;
    // Base64Decode skips characters outside the alphabet, so the line breaks in the cipher text
    // need no stripping first.
    if (!CbcTransform(false, key.data(), key.size(), iv.data(), iv.size(), Base64Decode(cipherText),
                      decrypted, error)) {
        return false;
    }
    if (!params.gzip) {
        out = std::move(decrypted);
        return true;
    }
    bool ok = Gunzip(decrypted, out, error);
    // decrypted holds the gzip stream of the plain text, so it is blanked whatever Gunzip
    // returned.
    Wipe(decrypted);
    return ok;
}

bool SWCipher::Gzip(const std::string& data, std::string& out, std::string& error) {
    out.clear();
    return Guarded(
        [&] {
            CryptoPP::StringSource source(
                data, true, new CryptoPP::Gzip(new CryptoPP::StringSink(out), kDeflateLevel, kLog2Window));
        },
        out, error);
}

bool SWCipher::Gunzip(const std::string& data, std::string& out, std::string& error) {
    out.clear();
    // Empty input is rejected up front with a message of its own.
    if (data.empty()) {
        error = "Gunzip: empty input";
        return false;
    }
    return Guarded(
        [&] {
            CryptoPP::StringSource source(data, true, new CryptoPP::Gunzip(new CryptoPP::StringSink(out)));
        },
        out, error);
}

bool SWCipher::BlowfishEncrypt(const std::string& key, const std::string& iv, const std::string& data,
                               std::string& out, std::string& error) {
    // The string bytes are used as they are. An IV that is not 8 bytes, or a key outside
    // Blowfish's length range, gives false before any cipher is built.
    return CbcTransform(true, Bytes(key), key.size(), Bytes(iv), iv.size(), data, out, error);
}

bool SWCipher::BlowfishDecrypt(const std::string& key, const std::string& iv, const std::string& data,
                               std::string& out, std::string& error) {
    return CbcTransform(false, Bytes(key), key.size(), Bytes(iv), iv.size(), data, out, error);
}

std::string SWCipher::Base64Encode(const std::string& data, bool lineBreaks) {
    std::string out;
    // Returned at once, so empty data yields an empty text.
    if (data.empty()) {
        return out;
    }
    CryptoPP::StringSource source(
        data, true,
        new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), lineBreaks, kBase64LineLength));
    return out;
}

std::string SWCipher::Base64Decode(const std::string& text) {
    std::string out;
    CryptoPP::StringSource source(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

std::string SWCipher::HexEncode(const std::string& data) {
    std::string out;
    // Passing true asks for upper-case digits.
    CryptoPP::StringSource source(data, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true));
    return out;
}

bool SWCipher::IsHex(const std::string& text) {
    // An odd digit count cannot make whole bytes: "ABC" gives false, while "0aFf" gives true.
    if (text.size() % 2 != 0) {
        return false;
    }
    for (char c : text) {
        bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!digit) {
            return false;
        }
    }
    return true;
}

bool SWCipher::HexDecode(const std::string& text, std::string& out) {
    out.clear();
    if (!IsHex(text)) {
        return false;
    }
    CryptoPP::StringSource source(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return true;
}

bool SWCipher::Sha256File(const std::string& path, std::string& hexDigest, std::string& error) {
    hexDigest.clear();
    // Opened in binary mode, so the bytes reach the hash unchanged.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool hashed = Guarded(
        [&] {
            CryptoPP::SHA256 hash;
            // The source reads the stream to its end, through the hash and into upper-case hex.
            CryptoPP::FileSource source(
                file, true,
                new CryptoPP::HashFilter(
                    hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hexDigest), true)));
        },
        hexDigest, error);
    // A stream left bad after the pipeline means a read failed, so the digest is discarded even
    // though hashing reported success.
    if (hashed && file.bad()) {
        error = "read error on " + path;
        Wipe(hexDigest);
        return false;
    }
    return hashed;
}
