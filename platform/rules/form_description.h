// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One `Name = value` line of a form description. The accessors check the kind of
// value and name the property in the error when it is not the expected one.
struct FormProperty {
    enum class Kind { Integer, String, Identifier };
    std::string name;
    Kind kind = Kind::Integer;
    std::int64_t number = 0;
    std::string text; // a string's UTF-8 text, or an identifier
    int line = 0;

    int integer() const;
    const std::string& string() const;
    const std::string& identifier() const;
    bool boolean() const;
};

// An `object Name: TClass ... end` block: its properties, then the objects it owns.
struct FormObject {
    std::string name;
    std::string className;
    int line = 0;
    std::vector<FormProperty> properties;
    std::vector<FormObject> children;
};

struct FormSyntaxError {
    int line = 0;
    std::string cause;
};

namespace platform {

// Reads the text format of form descriptions, one item a line (blank lines and the
// blanks around an item do not count):
//   object Name: TClass   opens an object: its properties first, then the objects it owns
//   Name = value          a property; its name may be dotted (Font.Name)
//   end                   closes the innermost object
// A value is a decimal integer, a 'quoted string' ('' stands for one quote) or a name
// (letters, digits and _; True and False are names). Owned objects have distinct names.
std::variant<FormObject, FormSyntaxError> parseFormDescription(std::string_view text);

} // namespace platform
