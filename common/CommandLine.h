#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Command switches of the service programs, scanned over the program's argument list: a switch is one
// argument that begins with '-' or '/', and the rest of that argument is its word. A path such as
// "/usr/bin/zemengine" is a switch argument whose word ("usr/bin/zemengine") matches no command word.
namespace CommandLine {

constexpr std::string_view kSwitchCharacters = "-/";

struct CommandSwitch {
    size_t argument;  // index into the argument list
    size_t word;      // index into the command words
};

// The program's arguments as texts (argv[0], the program path, included).
std::vector<std::string> Arguments(int argc, const char* const argv[]);

// Index of the first argument at or after `from` that begins with one of `switchCharacters`; none when no
// argument follows that does.
std::optional<size_t> FindNextSwitch(std::span<const std::string> arguments, size_t from,
                                     std::string_view switchCharacters = kSwitchCharacters);

// The first switch at or after `from` whose word equals one of `words`, ignoring case; none when no switch
// names a command word. Scan on from `argument + 1` to find the next one.
std::optional<CommandSwitch> FindCommandSwitch(std::span<const std::string> arguments, size_t from,
                                               std::span<const std::string_view> words);

}  // namespace CommandLine
