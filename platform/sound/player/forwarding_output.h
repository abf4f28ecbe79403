// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "output.h"

namespace sound {

// An output that hands every call on to the one target() names: the base of the outputs that
// only change how an output is come by (made early, or chosen at the first connection).
class ForwardingOutput : public Output {
public:
    void awaitFirstConnection(std::chrono::milliseconds limit) override {
        target().awaitFirstConnection(limit);
    }
    void lock() override { target().lock(); }
    void unlock() override { target().unlock(); }
    std::string refusal(const Format& format) const override { return target().refusal(format); }
    bool ready() const override { return target().ready(); }
    void openStream(const std::string& name, const Format& format) override {
        target().openStream(name, format);
    }
    void closeStream() override { target().closeStream(); }
    bool hasStream() const override { return target().hasStream(); }
    bool streamFailed() const override { return target().streamFailed(); }
    void feed() override { target().feed(); }
    std::int64_t written() const override { return target().written(); }
    std::int64_t heard() override { return target().heard(); }
    bool endsSoon() override { return target().endsSoon(); }
    void retryLater(std::chrono::milliseconds delay) override { target().retryLater(delay); }
    void cancelRetry() override { target().cancelRetry(); }

protected:
    virtual Output& target() const = 0;
};

} // namespace sound
