// SPDX-License-Identifier: GPL-3.0-or-later
#include "tapplication.h"

#include "app_texts.h"
#include "display_check.h"
#include "guard.h"
#include "tform.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

TApplication* Application = nullptr;

std::string missingDisplay() {
    QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    // Without WAYLAND_DISPLAY, a Wayland client tries the compositor's default socket.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (wayland.isEmpty() && !runtime.isEmpty() && QFileInfo(QDir(runtime).filePath("wayland-0")).exists())
        wayland = QStringLiteral("wayland-0");
    if (platform::displayReachable(qgetenv("QT_QPA_PLATFORM").toStdString(), qgetenv("DISPLAY").toStdString(),
                                   wayland.toStdString()))
        return {};
    return "no display to open the window on (DISPLAY or WAYLAND_DISPLAY must name one)";
}

namespace {

// The session's end (SIGTERM, SIGHUP) and Ctrl+C (SIGINT) reach the event loop through this
// pipe: a signal handler may only write to it, and the loop ends the run as "Wyjscie" does.
int sessionEndPipe[2] = {-1, -1};

extern "C" void onSessionEnd(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(sessionEndPipe[1], &byte, 1);
    errno = saved;
}

constexpr int sessionEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? readable.get() : name;
}

// Closing the main window ends the run, and minimising or restoring it through the desktop
// is the application's state too.
class MainFormWatcher final : public QObject {
public:
    MainFormWatcher(TApplication& application, QObject* parent)
        : QObject(parent)
        , m_application(application) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close)
            guarded([this] { m_application.Terminate(); });
        else if (event->type() == QEvent::WindowStateChange)
            m_application.MainFormStateChanged();
        return QObject::eventFilter(watched, event);
    }

private:
    TApplication& m_application;
};

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : TComponent(nullptr) {
    Application = this;
    // The form scales itself by its own rule (font by the screen's dpi, places and sizes by
    // the font's text height), so Qt must not scale its pixels a second time.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    m_app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // Terminate alone ends the run
    QGuiApplication::setDesktopFileName(QStringLiteral("czasomierzak"));
    Title = platform::titleFromExecutable(QCoreApplication::applicationFilePath().toStdString());
    m_icon = std::make_unique<QIcon>();
    for (const char* size : {"16", "32", "48"})
        m_icon->addFile(QStringLiteral(":/MAINICON/%1.png").arg(QLatin1String(size)));
    QApplication::setWindowIcon(*m_icon);
    platform::setExceptionReporter([](std::exception_ptr error) noexcept {
        if (Application) Application->HandleException(error);
    });
    watchSessionEnd();
}

TApplication::~TApplication() {
    if (m_mainFormWatcher) MainForm()->Window()->removeEventFilter(m_mainFormWatcher);
    m_forms.clear();
    platform::setExceptionReporter(nullptr);
    for (int signal : sessionEndSignals)
        std::signal(signal, SIG_DFL);
    Application = nullptr;
}

void TApplication::watchSessionEnd() {
    if (sessionEndPipe[0] < 0 && ::pipe2(sessionEndPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(sessionEndPipe[0], QSocketNotifier::Read, m_app.get());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] {
        char bytes[16];
        while (::read(sessionEndPipe[0], bytes, sizeof bytes) > 0) {
        }
        Terminate();
    });
    struct sigaction action = {};
    action.sa_handler = onSessionEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : sessionEndSignals)
        sigaction(signal, &action, nullptr);
}

void TApplication::adoptForm(std::unique_ptr<TForm> form) {
    m_forms.push_back(std::move(form));
    if (m_forms.size() == 1) {
        m_mainFormWatcher = new MainFormWatcher(*this, m_app.get());
        MainForm()->Window()->installEventFilter(m_mainFormWatcher);
    }
}

void TApplication::Run() {
    // A Linux desktop starts a program with no show command (maximised, minimised): the
    // window opens in its normal state, and a window manager's own rule may change that.
    if (TForm* form = MainForm()) {
        form->FocusFirstControl();
        form->Window()->show();
    }
    QApplication::exec();
}

void TApplication::Terminate() {
    m_terminated = true;
    // Queued, so the handler that asked for it finishes first; exit() then ends every
    // running loop, an error box's included.
    QMetaObject::invokeMethod(
        m_app.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::Minimize() {
    if (m_minimized) return;
    m_minimized = true;
    // The window shrinks once the calling handler is done, and only if it is still shown
    // then: "Do Traya" hides it straight after, and on X11 a window iconified and hidden in
    // one go sometimes stays iconic and unmapped when Qt shows it again.
    QMetaObject::invokeMethod(
        m_app.get(),
        [this] {
            TForm* form = MainForm();
            if (m_minimized && form && form->Window()->isVisible() && !form->Window()->isMinimized())
                form->Window()->showMinimized();
        },
        Qt::QueuedConnection);
}

void TApplication::Restore() {
    if (!m_minimized) return;
    m_minimized = false;
    if (TForm* form = MainForm()) {
        // Back at the size it had before: a maximised window comes back maximised. Either
        // call shows a hidden window too.
        QWidget* window = form->Window();
        if (window->windowState() & Qt::WindowMaximized)
            window->showMaximized();
        else
            window->showNormal();
        window->activateWindow();
    }
}

void TApplication::MainFormStateChanged() {
    // The user minimised or restored the window through the desktop.
    m_minimized = MainForm()->Window()->isMinimized();
}

void TApplication::HandleException(std::exception_ptr error) noexcept {
    try {
        if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            return;
        } catch (...) {
        }
        if (m_reportDue) return;
        m_reportDue = true;
        // The box is opened from the event loop rather than from inside the failed
        // handler: Qt does not re-enter a timer whose tick is still running, and the
        // count must go on beneath the box.
        QMetaObject::invokeMethod(
            m_app.get(),
            [this, error] {
                report(error);
                m_reportDue = false;
            },
            Qt::QueuedConnection);
    } catch (...) {
        // Out of memory while reporting: nothing more can be shown.
    }
}

void TApplication::report(std::exception_ptr error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            ShowException(e);
        } catch (const std::exception& e) {
            showFallbackBox(demangled(typeid(e).name()), e.what());
        } catch (...) {
            showFallbackBox(demangled(abi::__cxa_current_exception_type()->name()), "");
        }
    } catch (...) {
        // Out of memory while reporting: nothing more can be shown.
    }
}

void TApplication::ShowException(const Exception& error) {
    // Owned by the main window while it is shown; with the window in the tray the box stands alone.
    QWidget* owner = MainForm() && MainForm()->Window()->isVisible() ? MainForm()->Window() : nullptr;
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(Title),
                    QString::fromStdString(platform::errorBoxText(error.Message())), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    // Modal to the window it belongs to, not to the whole program: the tray icon and its menu
    // stay usable, so "Pokaz" is reachable while a failure in the tray repeats its box.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void TApplication::showFallbackBox(const std::string& className, const std::string& message) {
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const bool period = !message.empty() && message.back() == '.';
    const QString text = QStringLiteral("Exception %1 in module %2.\n%3%4\n")
                             .arg(QString::fromStdString(className), module, QString::fromStdString(message),
                                  period ? QString() : QStringLiteral("."));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
