// SPDX-License-Identifier: GPL-3.0-or-later
#include "czasomierzak.h"
#include "early_output.h"
#include "media_player_control.h"
#include "tapplication.h"

#include <cstdio>

namespace {

int WinMain() {
    try {
        // These two do nothing on this platform (see TApplication); kept as the framework's start-up.
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (...) {
        // Anything outside the Exception family is shown as an Exception with no text.
        try {
            throw Exception("");
        } catch (const Exception& e) {
            Application->ShowException(e);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // Without a display Qt would abort with a core dump: one line and a failure instead.
    if (const std::string reason = missingDisplay(); !reason.empty()) {
        std::fprintf(stderr, "czasomierzak: %s\n", reason.c_str());
        return 1;
    }
    // The sound server is asked for its connection now: it answers while Qt starts, and the
    // form's player finds it made when it opens the sound.
    TMediaPlayer::output() = sound::startEarly(TMediaPlayer::output());
    // The program takes no options: Qt's own (-platform, -stylesheet, -qwindowtitle...) included.
    int qtArgc = argc > 0 ? 1 : 0;
    TApplication application(qtArgc, argv); // what the framework's start-up does before WinMain
    return WinMain();
}
