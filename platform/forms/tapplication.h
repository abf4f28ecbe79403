// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app_identity.h"
#include "exceptions.h"
#include "tcomponent.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

class MainWindowState;
class QApplication;
class QIcon;
class SessionEndWatcher;
class TForm;

// Why Qt would find no display to open the window on (its platform plugin then aborts
// the process), or empty when there is one to try.
std::string missingDisplay();

// The one application object: owns the Qt application and the forms, follows the main
// window (main_window_state.h), and reports failures in its error box (error_box.h).
class TApplication final : public TComponent {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    const char* ClassName() const override { return "TApplication"; }

    // Both do nothing on this platform: the constructor sets Qt up, and the main window
    // always has its own taskbar entry.
    void Initialize() {}
    bool MainFormOnTaskBar = false;

    // Stores the new form in `reference` (the first becomes the main form); on a
    // failure `reference` is null and the exception goes on to the caller.
    template <class T> void CreateForm(T*& reference) {
        reference = nullptr;
        auto form = std::make_unique<T>(this);
        reference = form.get();
        adoptForm(std::move(form));
    }

    void Run();
    void Terminate();
    bool Terminated() const { return m_terminated; }
    void Minimize();
    void Restore();
    bool Minimized() const;

    // Reports an exception that left a handler. At most one report is on screen: one
    // that falls due meanwhile is dropped, since a failure on every tick shows again.
    void HandleException(std::exception_ptr error) noexcept;
    void ShowException(const Exception& error);

    TForm* MainForm() const { return m_forms.empty() ? nullptr : m_forms.front().get(); }
    const QIcon& Icon() const { return *m_icon; }
    std::string& Title = platform::applicationTitle();

private:
    void adoptForm(std::unique_ptr<TForm> form);
    void report(std::exception_ptr error) noexcept;

    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<QIcon> m_icon;
    std::vector<std::unique_ptr<TForm>> m_forms; // after m_app: destroyed while it still exists
    std::unique_ptr<SessionEndWatcher> m_sessionEnd;
    MainWindowState* m_mainWindow = nullptr; // a child of m_app
    bool m_terminated = false;
    bool m_reportDue = false;
};

extern TApplication* Application;
