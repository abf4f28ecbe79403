// SPDX-License-Identifier: GPL-3.0-or-later
#include "early_output.h"

#include "forwarding_output.h"
#include "output_relay.h"

#include <memory>
#include <utility>

namespace sound {

namespace {

// The early output with its relay, which must outlive it.
class EarlyOutput final : public ForwardingOutput {
public:
    explicit EarlyOutput(const OutputFactory& factory)
        : m_relay(std::make_unique<OutputRelay>())
        , m_output(factory(*m_relay)) {}
    ~EarlyOutput() override { m_output.reset(); }

    void handTo(OutputListener& player) {
        OutputLock lock(*m_output);
        m_relay->player = &player;
    }

private:
    Output& target() const override { return *m_output; }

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
