// SPDX-License-Identifier: GPL-3.0-or-later
#include "output_choice.h"

#include "forwarding_output.h"
#include "output_relay.h"

#include <exception>
#include <memory>
#include <utility>

namespace sound {

namespace {

// Forwards each call to m_chosen, which starts as the server's output and changes at most once, to
// the device's, inside awaitFirstConnection. startServer must come before any forwarded call, as
// m_chosen is null until then. The server's relay reaches the player from the start, while the
// device's stays mute until the switch.
class ChosenOutput final : public ForwardingOutput {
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
        // After a switch m_server is null, so a repeated wait goes to the device and no second one
        // is made.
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
            // The limit counts from when an output was made, so the new device gets all of it,
            // whatever the server used up.
            device->awaitFirstConnection(limit);
        } catch (const EMCIDeviceError&) {
            // m_chosen still names the server here, so the wait can be tried again.
            std::rethrow_exception(noServer);
        }
        m_server.reset(); // it tries to connect no more, and tells nobody anything again
        OutputLock lock(*device);
        // Under the device's lock: its thread calls the player, which calls back through m_chosen.
        m_chosen = device.get();
        m_deviceRelay.player = &m_player;
        // The lock refers to the Output itself, so moving its owner does not disturb the unlock.
        m_device = std::move(device);
    }

private:
    Output& target() const override { return *m_chosen; }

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
        // Copied rather than moved, as the factory may be called again.
        auto output = std::make_unique<ChosenOutput>(player, device);
        output->startServer(server);
        return std::unique_ptr<Output>(std::move(output));
    };
}

} // namespace sound
