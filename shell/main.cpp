// SPDX-License-Identifier: GPL-3.0-or-later
#include "czasomierzak.h"
#include "media_player_control.h"
#include "sound_loader.h"
#include "tapplication.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// Where the sound stack's module is: in the program's own folder under the library folder once
// installed, beside the program in the build tree. Found from the program's own path, never
// from the working directory or the environment.
std::vector<std::string> soundModules() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    if (error) return {};
    return {folder / SOUND_MODULE_INSTALLED, folder / SOUND_MODULE_BUILT};
}

} // namespace

int main(int argc, char* argv[]) {
    // Without a display Qt would abort with a core dump: one line and a failure instead.
    if (const std::string reason = missingDisplay(); !reason.empty()) {
        std::fprintf(stderr, "czasomierzak: %s\n", reason.c_str());
        return 1;
    }
    // The program takes no options: Qt's own (-platform, -stylesheet, -qwindowtitle...) included.
    int qtArgc = argc > 0 ? 1 : 0;
    TApplication application(qtArgc, argv); // what the framework's start-up does before WinMain
    // The sound stack's module loads on a thread of its own while the form is built, and the
    // sound server is asked for its connection from there: the form's player finds both ready
    // when it opens the sound. Not before Qt's start, which loads its own plugins meanwhile
    // and would wait on the same loader.
    TMediaPlayer::stack() = sound::loadEarly(soundModules());
    return WinMain();
}
