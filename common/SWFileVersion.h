#pragma once

#include <string>

#include "common/Version.h"

#define ZEM_FILE_VERSION_TEXT2(x) #x
#define ZEM_FILE_VERSION_TEXT(x) ZEM_FILE_VERSION_TEXT2(x)

// ELF files carry no version resource, so every program that includes this header carries its version as
// this marker, NUL on both sides, which mblnGetFileVersionText finds in the file.
[[gnu::used]] inline constexpr char kZemFileVersionMarker[] =
    "\0KRFILEVERSION=" ZEM_FILE_VERSION_TEXT(ZEM_VERSION_MAJOR) "." ZEM_FILE_VERSION_TEXT(
        ZEM_VERSION_MINOR) "." ZEM_FILE_VERSION_TEXT(ZEM_VERSION_PATCH) "." ZEM_FILE_VERSION_TEXT(ZEM_VERSION_TWEAK);

// "%d.%d.%d.%d" from the first marker in the file whose version is four numbers of 0 to 65535; true. False,
// with the text untouched, when the file has no such marker or cannot be read.
bool mblnGetFileVersionText(const std::string& path, std::string& text);
