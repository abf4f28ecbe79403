// SPDX-License-Identifier: GPL-3.0-or-later
#include "early_output.h"

#include "output_relay.h"

#include <memory>
#include <utility>

namespace sound {

namespace {

// The early output with its relay, which must outlive it.
class EarlyOutput final : public Output {
public:
    explicit EarlyOutput(const OutputFactory& factory)
        : m_relay(std::make_unique<OutputRelay>())
        , m_output(factory(*m_relay)) {}
    ~EarlyOutput() override { m_output.reset(); }

    void handTo(OutputListener& player) {
        OutputLock lock(*m_output);
        m_relay->player = &player;
    }

    void awaitFirstConnection(std::chrono::milliseconds limit) override {
        m_output->awaitFirstConnection(limit);
    }
    void lock() override { m_output->lock(); }
    void unlock() override { m_output->unlock(); }
    std::string refusal(const Format& format) const override { return m_output->refusal(format); }
    bool ready() const override { return m_output->ready(); }
    void openStream(const std::string& name, const Format& format) override {
        m_output->openStream(name, format);
    }
    void closeStream() override { m_output->closeStream(); }
    bool hasStream() const override { return m_output->hasStream(); }
    bool streamFailed() const override { return m_output->streamFailed(); }
    void feed() override { m_output->feed(); }
    std::int64_t written() const override { return m_output->written(); }
    std::int64_t heard() override { return m_output->heard(); }
    bool endsSoon() override { return m_output->endsSoon(); }
    void retryLater(std::chrono::milliseconds delay) override { m_output->retryLater(delay); }
    void cancelRetry() override { m_output->cancelRetry(); }

private:
    std::unique_ptr<OutputRelay> m_relay; // tells the player that took the output over
    std::unique_ptr<Output> m_output;
};

} // namespace

OutputFactory startEarly(const OutputFactory& factory) {
    auto early = std::make_shared<std::unique_ptr<EarlyOutput>>(std::make_unique<EarlyOutput>(factory));
    return [factory, early](OutputListener& listener) -> std::unique_ptr<Output> {
        if (!*early) return factory(listener);
        std::unique_ptr<EarlyOutput> output = std::move(*early);
        output->handTo(listener);
        return output;
    };
}

} // namespace sound
