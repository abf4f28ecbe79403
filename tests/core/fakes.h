// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "countdown.h"
#include "exceptions.h"
#include "ports.h"

#include <string>
#include <vector>

// Fakes that write every call into one shared log, so tests assert the order of
// steps and not only where they end. A call can be made to fail by its number.
struct EventLog {
    std::vector<std::string> events;
    int failAt = -1; // index of the call that throws, or -1

    void record(std::string event) {
        events.push_back(std::move(event));
        if (static_cast<int>(events.size()) - 1 == failAt) throw Exception("injected failure");
    }
};

struct FakeSwitch : core::Switchable {
    FakeSwitch(EventLog& events, std::string switchName, bool on)
        : log(events)
        , name(std::move(switchName))
        , enabled(on) {}
    void setEnabled(bool on) override {
        log.record(name + (on ? "+" : "-"));
        enabled = on;
    }
    EventLog& log;
    std::string name;
    bool enabled;
};

struct FakeField : core::NumberField {
    explicit FakeField(EventLog& events)
        : log(events) {}
    std::int32_t value() override {
        log.record("C_ZaIle?");
        return number;
    }
    void setEnabled(bool on) override {
        log.record(on ? "C_ZaIle+" : "C_ZaIle-");
        enabled = on;
    }
    EventLog& log;
    std::int32_t number = 600;
    bool enabled = true;
};

struct FakeLabel : core::TextLabel {
    explicit FakeLabel(EventLog& events)
        : log(events) {}
    void setCaption(const std::string& text) override {
        log.record("Label4=" + text);
        caption = text;
        history.push_back(text);
    }
    EventLog& log;
    std::string caption = "0"; // as on the form
    std::vector<std::string> history;
};

// Behaves as the real player is required to: Play and Length need an open
// player, Close on a closed one does nothing, Open may be told to fail.
struct FakePlayer : core::Player {
    explicit FakePlayer(EventLog& events)
        : log(events) {}
    void Open() override {
        log.record("Open");
        if (failOpen) throw EMCIDeviceError("File not found");
        open = true;
        position = 0;
    }
    void Close() override {
        log.record("Close");
        open = false;
    }
    void Play() override {
        log.record("Play");
        if (!open) throw EMCIDeviceError("No MCI device open");
        ++plays;
    }
    std::int32_t Position() override {
        log.record("Position");
        return position;
    }
    std::int32_t Length() override {
        log.record("Length");
        if (!open) throw EMCIDeviceError("No MCI device open");
        return length;
    }
    EventLog& log;
    bool open = true;
    bool failOpen = false;
    int plays = 0;
    std::int32_t position = 0;
    std::int32_t length = 1000;
};

// The controller wired to fakes in the state the window starts in.
struct Rig {
    EventLog log;
    FakeField field{log};
    FakeSwitch button1{log, "Button1", true};
    FakeSwitch button2{log, "Button2", false};
    FakeLabel label{log};
    FakeSwitch tStart{log, "T_Start", false};
    FakeSwitch tDzwiek{log, "T_Dzwiek", false};
    FakePlayer player{log};
    core::AlarmLoop alarm{player, tDzwiek};
    core::Countdown countdown{{field, button1, button2, label, tStart}, alarm};

    // Runs a script of space-separated steps: S (Start), X (Stop), t (tick),
    // =N (the user sets the field to N), A and Q (the alarm loop's start and
    // silence on their own). Ticks only run while T_Start is on, as on the real timer.
    void run(const std::string& script);
    std::string state() const;
};
