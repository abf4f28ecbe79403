// SPDX-License-Identifier: GPL-3.0-or-later
#include "output_choice.h"

#include "output_relay.h"

#include <exception>
#include <memory>
#include <utility>

namespace sound {

namespace {

class ChosenOutput final : public Output {
public:
    ChosenOutput(OutputListener& player, OutputFactory makeDevice)
        : m_player(player)
        , m_makeDevice(std::move(makeDevice)) {
        m_serverRelay.player = &player;
    }
    void startServer(const OutputFactory& makeServer) {
        m_server = makeServer(m_serverRelay);
        m_chosen = m_server.get();
    }

    void awaitFirstConnection(std::chrono::milliseconds limit) override {
        if (m_chosen != m_server.get()) return m_chosen->awaitFirstConnection(limit);
        std::exception_ptr noServer;
        try {
            m_server->awaitFirstConnection(limit);
            return;
        } catch (const NothingToConnectTo&) {
            noServer = std::current_exception();
        }
        std::unique_ptr<Output> device = m_makeDevice(m_deviceRelay);
        try {
            device->awaitFirstConnection(limit);
        } catch (const EMCIDeviceError&) {
            std::rethrow_exception(noServer);
        }
        m_server.reset(); // it tries to connect no more, and tells nobody anything again
        OutputLock lock(*device);
        // Under the device's lock: its thread calls the player, which calls back through m_chosen.
        m_chosen = device.get();
        m_deviceRelay.player = &m_player;
        m_device = std::move(device);
    }

    void lock() override { m_chosen->lock(); }
    void unlock() override { m_chosen->unlock(); }
    std::string refusal(const Format& format) const override { return m_chosen->refusal(format); }
    bool ready() const override { return m_chosen->ready(); }
    void openStream(const std::string& name, const Format& format) override {
        m_chosen->openStream(name, format);
    }
    void closeStream() override { m_chosen->closeStream(); }
    bool hasStream() const override { return m_chosen->hasStream(); }
    bool streamFailed() const override { return m_chosen->streamFailed(); }
    void feed() override { m_chosen->feed(); }
    std::int64_t written() const override { return m_chosen->written(); }
    std::int64_t heard() override { return m_chosen->heard(); }
    bool endsSoon() override { return m_chosen->endsSoon(); }
    void retryLater(std::chrono::milliseconds delay) override { m_chosen->retryLater(delay); }
    void cancelRetry() override { m_chosen->cancelRetry(); }

private:
    OutputListener& m_player;
    OutputFactory m_makeDevice;
    // The relays outlive the outputs that tell them.
    OutputRelay m_serverRelay;
    OutputRelay m_deviceRelay;
    std::unique_ptr<Output> m_server;
    std::unique_ptr<Output> m_device;
    Output* m_chosen = nullptr;
};

} // namespace

OutputFactory serverElseDevice(OutputFactory server, OutputFactory device) {
    return [server = std::move(server), device = std::move(device)](OutputListener& player) {
        auto output = std::make_unique<ChosenOutput>(player, device);
        output->startServer(server);
        return std::unique_ptr<Output>(std::move(output));
    };
}

} // namespace sound
