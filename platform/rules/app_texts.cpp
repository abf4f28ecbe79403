// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_texts.h"

namespace platform {

std::string titleFromExecutable(std::string_view path) {
    const auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
    }
    return title;
}

std::string errorBoxText(std::string_view message) {
    std::string text(message);
    // Compared as unsigned bytes, so the lead byte of a UTF-8 letter counts as above ".".
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

} // namespace platform
