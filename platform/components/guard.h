// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>

namespace platform {

// Where an exception that left a handler goes. The application object installs its
// error box here; without one (a control built on its own in a test) the exception is
// written to stderr and dropped.
using ExceptionReporter = void (*)(std::exception_ptr error) noexcept;
void setExceptionReporter(ExceptionReporter reporter) noexcept;
void reportException(std::exception_ptr error) noexcept;

} // namespace platform

// The one door from Qt into our code: whatever a handler throws is reported and goes
// no further, since an exception must not unwind through Qt's frames.
template <class F> void guarded(F&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        platform::reportException(std::current_exception());
    }
}
