// SPDX-License-Identifier: GPL-3.0-or-later
#include "guard.h"

#include <cstdio>

namespace platform {

namespace {
// Holds the one reporter that guarded() reaches through reportException. Setting another replaces
// it, and null brings back the output to stderr.
ExceptionReporter installed = nullptr;
}

void setExceptionReporter(ExceptionReporter reporter) noexcept {
    installed = reporter;
}

void reportException(std::exception_ptr error) noexcept {
    if (installed) {
        installed(error);
        return;
    }
    try {
        // An exception_ptr does not expose its message, so it is rethrown here to be caught by
        // type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "czasomierzak: unreported exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "czasomierzak: unreported exception\n");
    }
}

} // namespace platform
