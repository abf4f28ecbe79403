// SPDX-License-Identifier: GPL-3.0-or-later
#include "spin_value.h"

#include <gtest/gtest.h>

#include <optional>

// Checks how platform::parseSpinValue reads typed text as a signed 32-bit number, or refuses it
// with nullopt. Each row passes its text through the one test body, which compares the whole
// optional, so a refusal and a zero stay distinct. The rows cover signs, hexadecimal prefixes,
// blanks and both ends of the range.
struct SpinCase {
    const char* name;
    const char* text;
    std::optional<std::int32_t> value; // nullopt: no number
};

static void PrintTo(const SpinCase& row, std::ostream* os) {
    *os << row.name;
}

class SpinValue : public ::testing::TestWithParam<SpinCase> {};

// The text is added in quotes because a trailing blank or a tab would otherwise be hard to see in
// the failure message.
TEST_P(SpinValue, Reads) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::parseSpinValue(c.text), c.value) << '"' << c.text << '"';
}

constexpr std::optional<std::int32_t> none = std::nullopt;

// Hexadecimal digits are read as a 32-bit pattern, so $FFFFFFFF is -1 and a minus before it gives
// 1, while decimal 2147483648 is refused. The limit is on the value and not on the digit count:
// $000000001 is 1, $100000000 needs 33 bits and fails. Blanks are allowed only in front of the
// sign or number, and tabs are refused even there.
INSTANTIATE_TEST_SUITE_P(
    Table, SpinValue,
    ::testing::Values(
        SpinCase{"plain", "600", 600}, SpinCase{"zero", "0", 0}, SpinCase{"leading_zeros", "007", 7},
        SpinCase{"plus", "+5", 5}, SpinCase{"minus", "-5", -5}, SpinCase{"minus_zero", "-0", 0},
        SpinCase{"leading_spaces", "   42", 42}, SpinCase{"spaces_then_sign", "  -42", -42},
        SpinCase{"dollar", "$1F", 31}, SpinCase{"x", "x1f", 31}, SpinCase{"X", "X1F", 31},
        SpinCase{"0x", "0x10", 16}, SpinCase{"0X", "0X10", 16}, SpinCase{"signed_hex", "-$10", -16},
        SpinCase{"plus_0x", "+0x7", 7}, SpinCase{"int_max", "2147483647", 2147483647},
        SpinCase{"int_min", "-2147483648", INT32_MIN}, SpinCase{"int_max_plus_one", "2147483648", none},
        SpinCase{"int_min_minus_one", "-2147483649", none}, SpinCase{"huge", "99999999999999999999", none},
        SpinCase{"hex_all_ones", "$FFFFFFFF", -1}, SpinCase{"hex_int_min", "$80000000", INT32_MIN},
        SpinCase{"hex_int_max", "0x7fffffff", 2147483647}, SpinCase{"minus_hex_all_ones", "-$FFFFFFFF", 1},
        SpinCase{"hex_leading_zeros", "$000000001", 1}, SpinCase{"hex_33_bits", "$100000000", none},
        SpinCase{"empty", "", none}, SpinCase{"only_spaces", "   ", none}, SpinCase{"only_sign", "-", none},
        SpinCase{"only_prefix", "$", none}, SpinCase{"only_0x", "0x", none},
        SpinCase{"trailing_space", "600 ", none}, SpinCase{"trailing_tab", "600\t", none},
        SpinCase{"leading_tab", "\t600", none}, SpinCase{"space_after_sign", "- 5", none},
        SpinCase{"two_signs", "--5", none}, SpinCase{"letter", "6a0", none},
        SpinCase{"hex_junk", "$1G", none}, SpinCase{"decimal_point", "1.5", none},
        SpinCase{"grouping", "1 000", none}, SpinCase{"double_prefix", "0x$1", none},
        SpinCase{"prefix_after_zero", "00x1", none}, SpinCase{"text", "abc", none},
        SpinCase{"polish_letter", "\xc5\xbc", none}, SpinCase{"plus_then_minus", "+-1", none},
        SpinCase{"exponent", "1e3", none}, SpinCase{"comma_grouping", "1,000", none},
        SpinCase{"0x_33_bits", "0x100000000", none}, SpinCase{"0x_all_ones", "0xFFFFFFFF", -1},
        SpinCase{"x_int_max", "x7fffffff", 2147483647}),
    [](const auto& row) { return std::string(row.param.name); });
