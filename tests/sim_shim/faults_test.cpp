// The table of faults: which spellings each kind of argument takes, and that every fault the
// table holds is offered by the help text.
#include "faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace evesim::shim;

// Checks how fault spellings are parsed and that the help text lists the faults. The first test
// runs spellings through the built-in table and compares kind, count and text, or expects a
// refusal; the second passes a small table of its own to parseFault, which isolates the splitting
// of text and count. The third goes the other way, from the table's entries to the help text, so a
// fault added to the table is covered without a change here.
TEST(FaultTable, TakesEachSpellingItsArgumentAllows) {
    struct Case {
        const char* spelling;
        const char* kind; // nullptr: refused
        uint64_t count;
        const char* text;
    };
    // Counts may be decimal or hexadecimal (0x10 gives 16), but 0 is refused, as is an argument
    // for a fault that takes none.
    const Case cases[] = {
        {"spi-io", "spi-io", 0, ""},
        {"spi-io=1", nullptr, 0, ""},
        {"spi-io-after=12", "spi-io-after", 12, ""},
        {"spi-io-after=0x10", "spi-io-after", 16, ""},
        {"spi-io-after=0", nullptr, 0, ""},
        {"spi-io-after=", nullptr, 0, ""},
        {"spi-io-after=1x", nullptr, 0, ""},
        {"spi-io-after", nullptr, 0, ""},
        {"stuck-high-after=5", "stuck-high-after", 5, ""},
        {"stuck-low-after=1", "stuck-low-after", 1, ""},
        {"stuck-low-after=0", nullptr, 0, ""},
        {"signal=INT@4", "signal", 4, "INT"},
        {"signal=HUP@0x20", "signal", 32, "HUP"},
        {"signal=SIGTERM@4", "signal", 4, "SIGTERM"},
        {"signal=SIG@4", nullptr, 0, ""},
        {"signal=BOGUS@4", nullptr, 0, ""},
        {"signal=INT", nullptr, 0, ""},
        {"cmd-fault=CALIBRATE", "cmd-fault", 0, "CALIBRATE"},
        {"cmd-fault=", nullptr, 0, ""},
        {"bogus", nullptr, 0, ""},
        {"", nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spelling);
        const std::optional<Fault> fault = parseFault(c.spelling);
        // An assertion, not an expectation: it ends the test on a mismatch, before c.kind could be
        // used as nullptr below.
        ASSERT_EQ(fault.has_value(), c.kind != nullptr);
        if (!fault)
            continue;
        EXPECT_EQ(fault->kind->name, c.kind);
        EXPECT_EQ(fault->spelling, c.spelling);
        EXPECT_EQ(fault->count, c.count);
        EXPECT_EQ(fault->text, c.text);
    }
}

// TEXT@N, with a check on the TEXT, as a table entry of its own would take it.
TEST(FaultTable, TextAtCountSplitsAtTheLastAt) {
    const FaultKind table[] = {
        {"signal", FaultArgument::TextAtCount, "NAME@N", "a signal at the Nth call",
         FaultPoint::SpiMessage, nullptr, nullptr,
         [](std::string_view text) { return text == "TERM" || text == "A@B"; }},
    };
    EXPECT_EQ(parseFault("signal=TERM@3", table)->count, 3u);
    EXPECT_EQ(parseFault("signal=TERM@3", table)->text, "TERM");
    // Splitting at the first @ would leave "B@7" as the count, which is no number; splitting at
    // the last gives the text "A@B" and 7.
    EXPECT_EQ(parseFault("signal=A@B@7", table)->text, "A@B");
    // Missing or zero counts and an empty text are refused, while KILL is well formed and fails
    // just the entry's own check.
    for (const char* refused :
         {"signal=TERM", "signal=TERM@", "signal=TERM@0", "signal=@3", "signal=KILL@3", "signal"})
        EXPECT_FALSE(parseFault(refused, table)) << refused;
}

TEST(FaultTable, HelpOffersEveryFaultWithItsArgument) {
    const std::string help = faultHelp("  ");
    for (const FaultKind& kind : faultKinds()) {
        std::string spelling = "  " + std::string(kind.name);
        if (kind.argument != FaultArgument::None)
            spelling += "=" + std::string(kind.metavar);
        // The space after the spelling stops a shorter name from matching inside a longer one:
        // "spi-io " is not found in "spi-io-after=N ".
        EXPECT_NE(help.find(spelling + " "), std::string::npos) << spelling;
        // The newline requires the description to end its line, so a text that goes on after it
        // does not match.
        EXPECT_NE(help.find(std::string(kind.help) + "\n"), std::string::npos) << kind.name;
    }
}

} // namespace
