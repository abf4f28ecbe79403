// SPDX-License-Identifier: GPL-3.0-or-later
#include "form_description.h"

#include "exceptions.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

namespace {

// Turns the text of a form description into a tree of FormObject, and checks the kind of a value
// only when an accessor asks for it. Parser goes through the text once: form reads the root's
// header, body calls itself for each nested object, and both take their lines from next. A fault
// in the text is thrown as FormSyntaxError from whatever depth and becomes the return value of
// parseFormDescription. A value of the wrong kind throws Exception to the accessor's caller
// instead.
[[noreturn]] void wrongKind(const FormProperty& p, const char* expected) {
    throw Exception("Form description: property " + p.name + " needs " + expected);
}

// The carriage return counts as a blank, so text with CR LF line ends reads the same.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isName(std::string_view s) {
    return !s.empty() && !(s.front() >= '0' && s.front() <= '9') &&
           std::all_of(s.begin(), s.end(), isNameChar);
}

// Each part must be a name by itself: "Font." fails because the part after its dot is empty.
bool isDottedName(std::string_view s) {
    for (auto dot = s.find('.'); dot != std::string_view::npos; dot = s.find('.')) {
        if (!isName(s.substr(0, dot))) return false;
        s.remove_prefix(dot + 1);
    }
    return isName(s);
}

class Parser {
public:
    explicit Parser(std::string_view text)
        : m_text(text) {}

    FormObject form() {
        FormObject root = header(next());
        body(root);
        if (more()) {
            // Read only to move m_line on to the extra text, so that the error gives its line.
            next();
            fail("text after the form's end");
        }
        return root;
    }

private:
    void body(FormObject& object) {
        // An object left open cannot loop for ever: next fails with "unexpected end" when the text
        // runs out.
        for (std::string_view line = next(); line != "end"; line = next()) {
            if (line.substr(0, 7) == "object ") {
                FormObject& child = object.children.emplace_back(header(line));
                // One set serves the whole tree, so names must differ between levels too, not just
                // among siblings. The root's name is not entered.
                if (!m_names.insert(child.name).second) fail("a second component named " + child.name);
                body(child);
            } else if (object.children.empty()) {
                object.properties.push_back(property(line));
            } else {
                fail("expected \"object Name: TClass\" or \"end\"");
            }
        }
    }

    FormObject header(std::string_view line) {
        const auto colon = line.find(':');
        FormObject object;
        object.line = m_line;
        // A line without the prefix or the colon leaves both names empty, and the check below then
        // reports it. The prefix holds no colon, so colon - 7 cannot go below zero.
        if (line.substr(0, 7) == "object " && colon != std::string_view::npos) {
            object.name = trim(line.substr(7, colon - 7));
            object.className = trim(line.substr(colon + 1));
        }
        if (!isName(object.name) || !isName(object.className)) fail("expected \"object Name: TClass\"");
        return object;
    }

    FormProperty property(std::string_view line) {
        // The first "=" divides the line, so a quoted value may contain more of them.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) fail("expected \"Property = value\"");
        FormProperty p;
        p.line = m_line;
        p.name = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (p.name.empty() || value.empty()) fail("expected \"Property = value\"");
        if (!isDottedName(p.name)) fail("bad name " + p.name);
        if (value.front() == '\'') {
            p.kind = FormProperty::Kind::String;
            // A quote ends the string unless another follows it. In 'it''s' the quote at index 3
            // is followed by one at 4, so one is skipped and one kept; the quote at 6 is the last
            // character and ends the text as it's.
            for (std::size_t i = 1;; ++i) {
                if (i >= value.size()) fail("unterminated string");
                if (value[i] == '\'' && (i + 1 == value.size() || value[i + 1] != '\'')) {
                    if (i + 1 != value.size()) fail("text after a string");
                    break;
                }
                if (value[i] == '\'') ++i;
                p.text += value[i];
            }
        } else if (value.front() == '-' || (value.front() >= '0' && value.front() <= '9')) {
            p.kind = FormProperty::Kind::Integer;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), p.number);
            // from_chars stops at the first character that is no digit, so "12px" is caught by the
            // end position and a number beyond 64 bits by the error code.
            if (error != std::errc() || end != value.data() + value.size())
                fail("bad number " + std::string(value));
        } else {
            p.kind = FormProperty::Kind::Identifier;
            if (!std::all_of(value.begin(), value.end(), isNameChar)) fail("bad value " + std::string(value));
            p.text = value;
        }
        return p;
    }

    // Also moves past blank lines, so after true the current line has something on it.
    bool more() {
        while (m_pos < m_text.size() && trim(peekLine()).empty())
            advance();
        return m_pos < m_text.size();
    }

    std::string_view next() {
        if (!more()) fail("unexpected end");
        const std::string_view line = trim(peekLine());
        advance();
        return line;
    }

    std::string_view peekLine() const {
        const auto end = m_text.find('\n', m_pos);
        return m_text.substr(m_pos, end == std::string_view::npos ? std::string_view::npos : end - m_pos);
    }

    void advance() {
        // The 1 is for the newline. After a last line without one, m_pos ends up one past the
        // size, so more must be asked before peekLine is used again.
        m_pos += peekLine().size() + 1;
        ++m_line;
    }

    [[noreturn]] void fail(std::string cause) const { throw FormSyntaxError{m_line, std::move(cause)}; }

    // A view of the caller's text; the tree copies what it keeps and may outlive it.
    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_line = 0; // of the line read last
    std::set<std::string> m_names;
};

} // namespace

// The parser accepts 64 bits, so 3000000000 is read without complaint and refused only here.
int FormProperty::integer() const {
    if (kind != Kind::Integer || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        wrongKind(*this, "an integer");
    return static_cast<int>(number);
}

const std::string& FormProperty::string() const {
    if (kind != Kind::String) wrongKind(*this, "a quoted string");
    return text;
}

const std::string& FormProperty::identifier() const {
    if (kind != Kind::Identifier) wrongKind(*this, "a name");
    return text;
}

bool FormProperty::boolean() const {
    if (kind == Kind::Identifier && text == "True") return true;
    if (kind == Kind::Identifier && text == "False") return false;
    wrongKind(*this, "True or False");
}

namespace platform {

std::variant<FormObject, FormSyntaxError> parseFormDescription(std::string_view text) {
    try {
        return Parser(text).form();
    } catch (FormSyntaxError& error) {
        return std::move(error);
    }
}

} // namespace platform
