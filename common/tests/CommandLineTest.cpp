/*
 * Checks how command words are picked out of program arguments: a helper repeats the
 * find-command-switch call from just past each match to collect every recognised word, and a table
 * of argument lists states which words each list should yield. A second test walks the plain
 * next-switch search over a list built from an argv array, with and without an explicit set of
 * switch characters.
 */
#include "common/CommandLine.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr std::array<std::string_view, 5> kWords = {"Console", "Quick", "Install", "Start", "Stop"};

// Every command word the programs' scan loop recognises, in order.
std::vector<std::string> Recognised(const std::vector<std::string>& arguments) {
    std::vector<std::string> found;
    // The scan starts at 1 because argument 0 is the program path, and each later search begins
    // one past the argument that matched, so n matches take n+1 calls and no match is found twice.
    for (auto match = CommandLine::FindCommandSwitch(arguments, 1, kWords); match;
         match = CommandLine::FindCommandSwitch(arguments, match->argument + 1, kWords)) {
        found.emplace_back(kWords[match->word]);
    }
    return found;
}

TEST(CommandLine, RecognisesCommandWordsInSwitchArguments) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {{"/usr/bin/zemengine", "-Console"}, {"Console"}},
        {{"/usr/bin/zemengine", "/cOnSoLe"}, {"Console"}},
        {{"/usr/bin/zemengine", "-Console", "-Quick"}, {"Console", "Quick"}},
        {{"/usr/bin/zemengine", "-Console -Quick"}, {}},  // one argument holding two switches is no word
        {{"/usr/bin/zemengine", "/usr/bin/zemengine", "/tmp/Start", "-Stop"}, {"Stop"}},
        {{"/Console"}, {}},  // the program path is not scanned
        {{"zemengine", "Console", "--Console", "-", "", "-Consoles"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(Recognised(c.arguments), c.words);
    }
}

TEST(CommandLine, FindNextSwitchStopsAtAnySwitchArgument) {
    const char* argv[] = {"zemengine", "plain", "/usr/bin/x", "-Start", nullptr};
    // The count of 4 bounds the list, so the trailing nullptr entry adds no fifth string.
    std::vector<std::string> arguments = CommandLine::Arguments(4, argv);
    ASSERT_EQ(arguments.size(), 4u);
    // A path such as /usr/bin/x starts with a switch character, so the default search stops at 2;
    // passing "-" as the switch set passes over it and finds -Start at 3.
    EXPECT_EQ(CommandLine::FindNextSwitch(arguments, 1), std::optional<size_t>(2));
    EXPECT_EQ(CommandLine::FindNextSwitch(arguments, 3), std::optional<size_t>(3));
    // A start equal to the list size is accepted and finds nothing.
    EXPECT_EQ(CommandLine::FindNextSwitch(arguments, 4), std::nullopt);
    EXPECT_EQ(CommandLine::FindNextSwitch(arguments, 1, "-"), std::optional<size_t>(3));
}

}  // namespace
