/*
 * Turns argv into texts and scans them for switches: FindNextSwitch finds the next argument
 * starting with a switch character, and FindCommandSwitch walks those switches, comparing each
 * one's word after its first character with the command words, ignoring case.
 */
#include "common/CommandLine.h"

#include <cctype>

namespace CommandLine {

namespace {

// Compares byte by byte through std::tolower; the cast to unsigned char keeps bytes above 127 from
// reaching it as negative values.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> Arguments(int argc, const char* const argv[]) {
    std::vector<std::string> arguments;
    // Stops at the first null entry, even when argc counts further.
    for (int i = 0; i < argc && argv[i]; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

std::optional<size_t> FindNextSwitch(std::span<const std::string> arguments, size_t from,
                                     std::string_view switchCharacters) {
    for (size_t i = from; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.empty() && switchCharacters.find(argument[0]) != std::string_view::npos) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<CommandSwitch> FindCommandSwitch(std::span<const std::string> arguments, size_t from,
                                               std::span<const std::string_view> words) {
    for (auto at = FindNextSwitch(arguments, from); at; at = FindNextSwitch(arguments, *at + 1)) {
        // substr(1) drops the switch character; a lone "-" gives an empty word, which matches only
        // an empty command word.
        std::string_view word = std::string_view(arguments[*at]).substr(1);
        for (size_t w = 0; w < words.size(); ++w) {
            if (EqualIgnoringCase(word, words[w])) {
                return CommandSwitch{*at, w};
            }
        }
    }
    return std::nullopt;
}

}  // namespace CommandLine
