// SPDX-License-Identifier: GPL-3.0-or-later
// Any text must read without crashing, and every 32-bit number written in
// decimal must read back as itself.
#include "spin_value.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)platform::parseSpinValue(std::string_view(reinterpret_cast<const char*>(data), size));

    if (size >= 4) {
        std::int32_t n;
        std::memcpy(&n, data, sizeof n);
        if (platform::parseSpinValue(std::to_string(n)) != n) std::abort();
    }
    return 0;
}
