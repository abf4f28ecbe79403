// SPDX-License-Identifier: GPL-3.0-or-later
#include "exceptions.h"
#include "form_description.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The tree in one line: Name:TClass(Prop=value ... Child:TClass(...)), strings quoted
// as read (no doubling), or "line N: cause" for an error.
std::string shape(const FormObject& object) {
    std::string s = object.name + ":" + object.className + "(";
    // Stays empty until something has been written, and both loops share it, so a first child
    // after properties gets a blank before it, as in F:TF(X=1 M:TM()), while an object without
    // properties starts right after the parenthesis.
    const char* gap = "";
    for (const FormProperty& p : object.properties) {
        s += gap + p.name + "=";
        // Only strings get quotes, so a String 'True' and an Identifier True come out differently
        // and a wrong kind shows up in the comparison. The last branch takes identifiers, whose
        // text is written bare.
        if (p.kind == FormProperty::Kind::Integer)
            s += std::to_string(p.number);
        else if (p.kind == FormProperty::Kind::String)
            s += "'" + p.text + "'";
        else
            s += p.text;
        gap = " ";
    }
    // Children follow the properties, which loses no order from the source, since the grammar
    // refuses a property after a nested object. The recursion writes each child in the same form,
    // to any depth.
    for (const FormObject& child : object.children) {
        s += gap + shape(child);
        gap = " ";
    }
    return s + ")";
}

// Brings both outcomes of a parse to one string, so a single table can hold good and bad
// descriptions. The call on the last line goes to the FormObject overload, which is an exact
// match, and not back to this one through a conversion to the variant.
std::string shape(const std::variant<FormObject, FormSyntaxError>& parsed) {
    if (const auto* error = std::get_if<FormSyntaxError>(&parsed))
        return "line " + std::to_string(error->line) + ": " + error->cause;
    return shape(std::get<FormObject>(parsed));
}

// The expected text is either a tree or a "line N: cause" message, both as written by shape().
struct GrammarCase {
    const char* name;
    const char* text;
    const char* expected;
};

// Must stay in the same unnamed namespace as GrammarCase for GoogleTest to find it; it keeps whole
// descriptions out of the failure output.
void PrintTo(const GrammarCase& row, std::ostream* os) {
    *os << row.name;
}

class FormGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(FormGrammar, Reads) {
    EXPECT_EQ(shape(platform::parseFormDescription(GetParam().text)), GetParam().expected);
}

// Errors carry the line where reading stopped. At a missing end that is the last line read: "\n
// \n" gives 2, as the final newline opens no third line, and an empty text gives 0. A value
// starting with a digit or a minus is judged as a number, so 0x10 is a bad number but cl-Btn a bad
// value. In 'a'' the doubled quote stands for one quote, which leaves the string unclosed.
// Component names must be unique across all depths, though one may equal the form's own name.
INSTANTIATE_TEST_SUITE_P(
    Table, FormGrammar,
    ::testing::Values(
        // what it reads
        GrammarCase{"empty_form", "object F: TF\nend", "F:TF()"},
        GrammarCase{"values", "object F: TF\n  N = 12\n  M = -11\n  S = 'Za ile :'\n  C = clBtnFace\nend",
                    "F:TF(N=12 M=-11 S='Za ile :' C=clBtnFace)"},
        GrammarCase{"true_false_are_names", "object F: TF\n A = True\n B = False\nend",
                    "F:TF(A=True B=False)"},
        GrammarCase{"dotted_name", "object F: TF\n Font.Name = 'Tahoma'\nend", "F:TF(Font.Name='Tahoma')"},
        GrammarCase{"doubled_quote", "object F: TF\n S = 'it''s'\nend", "F:TF(S='it's')"},
        GrammarCase{"only_a_quote", "object F: TF\n S = ''''\nend", "F:TF(S=''')"},
        GrammarCase{"empty_string", "object F: TF\n S = ''\nend", "F:TF(S='')"},
        GrammarCase{"blanks_kept_in_string", "object F: TF\n S = ' a = b '\nend", "F:TF(S=' a = b ')"},
        GrammarCase{"utf8_string", "object F: TF\n S = 'Poka\xc5\xbc'\nend", "F:TF(S='Poka\xc5\xbc')"},
        GrammarCase{"int64_bounds", "object F: TF\n A = 9223372036854775807\n B = -9223372036854775808\nend",
                    "F:TF(A=9223372036854775807 B=-9223372036854775808)"},
        GrammarCase{
            "nested",
            "object F: TF\n X = 1\n object M: TM\n  object I: TI\n  end\n end\n object B: TB\n end\nend",
            "F:TF(X=1 M:TM(I:TI()) B:TB())"},
        GrammarCase{"blank_lines_tabs_crlf", "\r\n\tobject F: TF\r\n\r\n\t\tN  =  5 \r\n\tend\r\n\r\n",
                    "F:TF(N=5)"},
        GrammarCase{"no_blank_around_colon", "object F:TF\nend", "F:TF()"},
        GrammarCase{"component_named_as_the_form", "object F: TF\n object F: TX\n end\nend", "F:TF(F:TX())"},
        // quoted text
        GrammarCase{"unterminated_string", "object F: TF\n object B: TB\n  S = 'Go\n end\nend",
                    "line 3: unterminated string"},
        GrammarCase{"lone_quote", "object F: TF\n S = '\nend", "line 2: unterminated string"},
        GrammarCase{"doubled_quote_at_the_end", "object F: TF\n S = 'a''\nend",
                    "line 2: unterminated string"},
        GrammarCase{"text_after_a_string", "object F: TF\n S = 'a' + 'b'\nend",
                    "line 2: text after a string"},
        GrammarCase{"name_after_a_string", "object F: TF\n S = 'a'b'\nend", "line 2: text after a string"},
        // numbers and names
        GrammarCase{"letters_in_number", "object F: TF\n N = 12x\nend", "line 2: bad number 12x"},
        GrammarCase{"minus_alone", "object F: TF\n N = -\nend", "line 2: bad number -"},
        GrammarCase{"two_minus", "object F: TF\n N = --1\nend", "line 2: bad number --1"},
        GrammarCase{"blank_in_number", "object F: TF\n N = 1 2\nend", "line 2: bad number 1 2"},
        GrammarCase{"number_past_64_bits", "object F: TF\n N = 9223372036854775808\nend",
                    "line 2: bad number 9223372036854775808"},
        GrammarCase{"hex_number", "object F: TF\n N = 0x10\nend", "line 2: bad number 0x10"},
        GrammarCase{"bad_value", "object F: TF\n C = cl-Btn\nend", "line 2: bad value cl-Btn"},
        GrammarCase{"dotted_value", "object F: TF\n C = a.b\nend", "line 2: bad value a.b"},
        GrammarCase{"blank_in_property_name", "object F: TF\n Fo o = 1\nend", "line 2: bad name Fo o"},
        GrammarCase{"empty_name_part", "object F: TF\n Font. = 1\nend", "line 2: bad name Font."},
        GrammarCase{"name_starts_with_digit", "object F: TF\n 1A = 1\nend", "line 2: bad name 1A"},
        GrammarCase{"no_equals", "object F: TF\n Caption 'x'\nend", "line 2: expected \"Property = value\""},
        GrammarCase{"no_property_name", "object F: TF\n = 5\nend", "line 2: expected \"Property = value\""},
        GrammarCase{"no_value", "object F: TF\n N =\nend", "line 2: expected \"Property = value\""},
        GrammarCase{"end_with_a_dot", "object F: TF\nend.", "line 2: expected \"Property = value\""},
        // objects
        GrammarCase{"second_component_of_one_name",
                    "object F: TF\n object A: TX\n end\n object A: TY\n end\nend",
                    "line 4: a second component named A"},
        GrammarCase{"same_name_at_another_depth",
                    "object F: TF\n object M: TM\n  object A: TX\n  end\n end\n object A: TY\n end\nend",
                    "line 6: a second component named A"},
        GrammarCase{"header_without_colon", "object F TF\nend", "line 1: expected \"object Name: TClass\""},
        GrammarCase{"header_without_name", "object : TF\nend", "line 1: expected \"object Name: TClass\""},
        GrammarCase{"header_without_class", "object F:\nend", "line 1: expected \"object Name: TClass\""},
        GrammarCase{"header_with_blank_in_name", "object F: TF\n object A B: TX\n end\nend",
                    "line 2: expected \"object Name: TClass\""},
        GrammarCase{"property_first", "Caption = 'x'\nobject F: TF\nend",
                    "line 1: expected \"object Name: TClass\""},
        GrammarCase{"property_after_an_object", "object F: TF\n object A: TX\n end\n N = 1\nend",
                    "line 4: expected \"object Name: TClass\" or \"end\""},
        // the end
        GrammarCase{"text_after_the_end", "object F: TF\nend\n\nN = 1\n",
                    "line 4: text after the form's end"},
        GrammarCase{"second_form", "object F: TF\nend\nobject G: TF\nend",
                    "line 3: text after the form's end"},
        GrammarCase{"empty_text", "", "line 0: unexpected end"},
        GrammarCase{"only_blanks", "\n  \n", "line 2: unexpected end"},
        GrammarCase{"form_not_closed", "object F: TF\n N = 1\n", "line 2: unexpected end"},
        GrammarCase{"inner_object_not_closed", "object F: TF\n object A: TX\n  N = 1",
                    "line 3: unexpected end"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FormGrammar, KeepsLineNumbersForLaterErrors) {
    const auto parsed = platform::parseFormDescription(
        "object F: TF\n\n  N = 1\n  object A: TX\n    OnClick = AClick\n  end\nend\n");
    // This refers into parsed, which must outlive it. If the text failed to parse, std::get throws
    // and the test fails here, before any line number is compared.
    const auto& form = std::get<FormObject>(parsed);
    EXPECT_EQ(form.line, 1);
    EXPECT_EQ(form.properties.at(0).line, 3);
    EXPECT_EQ(form.children.at(0).line, 4);
    EXPECT_EQ(form.children.at(0).properties.at(0).line, 5);
}

// Builds a property by hand, without the parser, so the accessors can be tested alone. The fixed
// name P is the one the expected messages below repeat.
FormProperty identifier(const char* text) {
    FormProperty p;
    p.name = "P";
    p.kind = FormProperty::Kind::Identifier;
    p.text = text;
    return p;
}

// Turns a throwing call into a comparable string. A read that wrongly succeeds yields "no error",
// which then fails the comparison with the expected message. Only Exception is caught; any other
// type goes on to GoogleTest, which reports it as a failure.
std::string failure(const std::function<void()>& read) {
    try {
        read();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

// Each accessor accepts just its own kind and names the property in its error. The match for
// boolean() is case-sensitive: True and False pass, true does not, even though it is a valid
// identifier.
TEST(FormProperty, AccessorsCheckTheKind) {
    EXPECT_TRUE(identifier("True").boolean());
    EXPECT_FALSE(identifier("False").boolean());
    EXPECT_EQ(failure([] { identifier("true").boolean(); }),
              "Form description: property P needs True or False");
    EXPECT_EQ(failure([] { identifier("True").integer(); }), "Form description: property P needs an integer");
    EXPECT_EQ(failure([] { identifier("x").string(); }),
              "Form description: property P needs a quoted string");
    // The kind is left at its default, which integer() accepts and identifier() refuses.
    FormProperty number;
    number.name = "N";
    number.number = 2147483647;
    EXPECT_EQ(number.integer(), 2147483647);
    // One past the largest 32-bit value. The field is wide enough to hold it, so the range check
    // falls to integer(), which fails with the same message as for a wrong kind instead of cutting
    // the value down.
    number.number = 2147483648;
    EXPECT_EQ(failure([&] { number.integer(); }), "Form description: property N needs an integer");
    EXPECT_EQ(failure([&] { number.identifier(); }), "Form description: property N needs a name");
}

} // namespace
