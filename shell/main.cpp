// SPDX-License-Identifier: GPL-3.0-or-later
#include "czasomierzak.h"
#include "tapplication.h"

namespace {

int WinMain() {
    try {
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
    TApplication application(argc, argv); // what the framework's start-up does before WinMain
    return WinMain();
}
