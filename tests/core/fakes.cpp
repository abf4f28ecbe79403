// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes.h"

#include <sstream>
#include <stdexcept>

// Steps are split at any whitespace, so repeated or leading spaces are harmless. An exception from
// a step leaves the remaining ones undone and reaches the caller.
void Rig::run(const std::string& script) {
    std::istringstream steps(script);
    std::string step;
    while (steps >> step) {
        if (step == "S")
            countdown.Button1Click();
        else if (step == "X")
            countdown.Button2Click();
        else if (step == "t") {
            // A tick with T_Start off is skipped silently, without an entry in the log.
            if (tStart.enabled) countdown.T_StartTimer();
        } else if (step == "A")
            alarm.start();
        else if (step == "Q")
            alarm.silence();
        else if (step[0] == '=')
            field.number = std::stoi(step.substr(1));
        else
            throw std::invalid_argument("unknown step " + step);
    }
}

// Reads the fakes' members directly, so asking for the state adds nothing to the log and cannot
// trigger an injected failure.
std::string Rig::state() const {
    const bool unlocked = field.enabled && button1.enabled;
    const bool locked = !field.enabled && !button1.enabled;
    if (!unlocked && !locked) return "input half locked";
    const bool s = tStart.enabled, d = tDzwiek.enabled, b2 = button2.enabled;
    // Must come before the next test: Ready also has Button2 off and would be reported as "Button2
    // off".
    if (!s && !d && unlocked && !b2) return "Ready";
    if (!b2) return "Button2 off";
    if (s && !d) return locked ? "Counting" : "Counting unlocked";
    if (!s && d) return locked ? "Ringing" : "Ringing unlocked";
    if (!s && !d && unlocked) return "Stopped";
    if (s && d && locked) return "Counting while ringing";
    return "unexpected";
}
