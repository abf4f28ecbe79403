// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>
#include <utility>

// The one family in which failures travel to the error box.
class Exception : public std::exception {
public:
    explicit Exception(std::string message)
        : m_message(std::move(message)) {}
    const std::string& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// The silent exception: reported by nobody.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

class EMCIDeviceError : public Exception {
public:
    using Exception::Exception;
};
