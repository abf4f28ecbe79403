// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_texts.h"
#include "display_check.h"
#include "scaling.h"

#include <gtest/gtest.h>

// Checks platform rules that can be tested without opening a window: deriving a title from an
// executable path, ending an error text with a period, scaling sizes, and deciding whether a
// display can be reached. Table rows reach the test bodies through GetParam(), and each body makes
// one comparison against a platform function. Title and BoxText share this row type, whose name
// field also becomes part of the generated test's name.
struct TextCase {
    const char* name;
    const char* input;
    const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Without it a failing row would be printed as raw bytes.
static void PrintTo(const TextCase& row, std::ostream* os) {
    *os << row.name;
}

// GoogleTest accepts only ASCII letters, digits and underscores in these names and requires them
// to be unique within a table, so a new row's name must keep to that.
static std::string rowName(const ::testing::TestParamInfo<TextCase>& info) {
    return info.param.name;
}

class Title : public ::testing::TestWithParam<TextCase> {};

TEST_P(Title, FromExecutablePath) {
    EXPECT_EQ(platform::titleFromExecutable(GetParam().input), GetParam().expected);
}

// The rows fix the order: the directory goes first, then the file name is cut at its first dot, so
// /a.b/my.timer.exe gives my and .hidden gives an empty title. Capitals after the first character
// become small, but only ASCII ones: in the last row just the W changes. A hex escape runs on over
// following hex digits, so a letter from A to F right after one would need a split literal.
INSTANTIATE_TEST_SUITE_P(Table, Title,
                         ::testing::Values(TextCase{"plain", "/usr/bin/czasomierzak", "czasomierzak"},
                                           TextCase{"capital_kept", "/opt/Czasomierzak", "Czasomierzak"},
                                           TextCase{"windows_name", "Timer.exe", "Timer"},
                                           TextCase{"all_capitals", "ABC.EXE", "Abc"},
                                           TextCase{"capitals_in_path", "/HOME/MYTIMER.EXE", "Mytimer"},
                                           TextCase{"cut_at_first_dot", "count.down.exe", "count"},
                                           TextCase{"dot_in_directory", "/a.b/my.timer.exe", "my"},
                                           TextCase{"relative", "./Build/TIMER", "Timer"},
                                           TextCase{"leading_dot", "/x/.hidden", ""},
                                           TextCase{"digits_and_signs", "/x/R2-D2_X", "R2-d2_x"},
                                           TextCase{"non_ascii_kept", "/x/\xc5\xbb\xc3\x93\xc5\x81W",
                                                    "\xc5\xbb\xc3\x93\xc5\x81w"}),
                         rowName);

class BoxText : public ::testing::TestWithParam<TextCase> {};

// The rows fit a comparison of the last byte with the period's code: slash, digits, colon,
// question mark and letters lie above it and gain a period, while blank, comma, hyphen and closing
// parenthesis do not. The Polish letter ends in byte BC, which counts as above only when read as
// unsigned.
TEST_P(BoxText, PeriodRule) {
    EXPECT_EQ(platform::errorBoxText(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoxText,
    ::testing::Values(TextCase{"letter", "No MCI device open", "No MCI device open."},
                      TextCase{"empty", "", ""}, TextCase{"period", "Done.", "Done."},
                      TextCase{"exclamation", "Stop!", "Stop!"},
                      TextCase{"line_break", "Two\nlines\n", "Two\nlines\n"},
                      TextCase{"question", "Why?", "Why?."}, TextCase{"colon", "Error:", "Error:."},
                      TextCase{"digit", "Code 5", "Code 5."}, TextCase{"closing_parenthesis", "(x)", "(x)"},
                      TextCase{"comma", "a,", "a,"}, TextCase{"hyphen", "a-", "a-"},
                      TextCase{"blank", "a ", "a "}, TextCase{"slash_above_period", "a/", "a/."},
                      TextCase{"polish_letter", "Poka\xc5\xbc", "Poka\xc5\xbc."}),
    rowName);

struct ScaleCase {
    int value, numerator, denominator, expected;
};

class ScaleBy : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleBy, RoundsToNearest) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::scaleBy(c.value, c.numerator, c.denominator), c.expected);
}

// Halves go away from zero: 1 * 3 / 2 is 1.5 and gives 2, -1.5 gives -2. In the last row the
// product is 3400000000, past 32 bits, so the multiplication needs a wider type.
INSTANTIATE_TEST_SUITE_P(Table, ScaleBy,
                         ::testing::Values(ScaleCase{266, 13, 13, 266}, ScaleCase{266, 17, 13, 348},
                                           ScaleCase{111, 17, 13, 145}, ScaleCase{3, 17, 13, 4},
                                           ScaleCase{1, 3, 2, 2}, ScaleCase{-1, 3, 2, -2},
                                           ScaleCase{5, 1, 2, 3}, ScaleCase{200000000, 17, 13, 261538462}));

// The height is multiplied by the second argument over the third and keeps its sign. Adding a half
// and truncating would turn -16.5 into -16, which the 144 row catches.
TEST(FontHeight, FollowsTheScreen) {
    EXPECT_EQ(platform::scaledFontHeight(-11, 96, 96), -11);
    EXPECT_EQ(platform::scaledFontHeight(-11, 120, 96), -14); // -13.75
    EXPECT_EQ(platform::scaledFontHeight(-11, 144, 96), -17); // -16.5, away from zero
    EXPECT_EQ(platform::scaledFontHeight(-11, 192, 96), -22);
}

struct DisplayCase {
    const char* name;
    const char* platform;
    const char* display;
    const char* wayland;
    bool reachable;
};

static void PrintTo(const DisplayCase& row, std::ostream* os) {
    *os << row.name;
}

class Display : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(Display, Reachable) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::displayReachable(c.platform, c.display, c.wayland), c.reachable);
}

// With no platform named, either display is enough; a named one needs its own kind, so xcb fails
// with only a Wayland socket. In a list one usable entry suffices: wayland;xcb with :1 passes
// through xcb. Options after a colon do not affect the choice.
INSTANTIATE_TEST_SUITE_P(
    Table, Display,
    ::testing::Values(DisplayCase{"none", "", "", "", false}, DisplayCase{"x11", "", ":0", "", true},
                      DisplayCase{"wayland", "", "", "wayland-1", true},
                      DisplayCase{"xcb_without_x11", "xcb", "", "wayland-0", false},
                      DisplayCase{"wayland_without_socket", "wayland", ":0", "", false},
                      DisplayCase{"wayland_egl", "wayland-egl", "", "wayland-0", true},
                      DisplayCase{"first_of_list_missing", "wayland;xcb", ":1", "", true},
                      DisplayCase{"list_all_missing", "wayland;xcb", "", "", false},
                      DisplayCase{"with_options", "xcb:nograb", ":0", "", true},
                      DisplayCase{"offscreen_needs_none", "offscreen", "", "", true}),
    [](const ::testing::TestParamInfo<DisplayCase>& row) { return std::string(row.param.name); });
