// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_identity.h"

namespace platform {

std::string& applicationTitle() {
    static std::string title;
    return title;
}

} // namespace platform
