// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "output.h"

namespace sound {

// Tells `player` what an output tells, once one is set; nothing before (a player has nothing to
// start or stop before it took the output). Set under the output's lock.
struct OutputRelay final : OutputListener {
    OutputListener* player = nullptr;

    void connected() override {
        if (player) player->connected();
    }
    void lost() override {
        if (player) player->lost();
    }
    std::int64_t fill(float* data, std::int64_t frames) override {
        return player ? player->fill(data, frames) : 0;
    }
    void streamFailed() override {
        if (player) player->streamFailed();
    }
    void retry() override {
        if (player) player->retry();
    }
};

} // namespace sound
