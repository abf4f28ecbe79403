// SPDX-License-Identifier: GPL-3.0-or-later
#include "tapplication.h"

#include "app_texts.h"
#include "display_check.h"
#include "error_box.h"
#include "guard.h"
#include "main_window_state.h"
#include "session_end.h"
#include "tform.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QWidget>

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
    for (const char* size : {"16", "32", "48"}) {
        // Read by Qt's own PNG reader. QIcon::addFile would first ask every image format plugin
        // whether it reads PNG, which loads them all (and the SVG module) at start-up.
        QImageReader reader(QStringLiteral(":/MAINICON/%1.png").arg(QLatin1String(size)), "png");
        reader.setAutoDetectImageFormat(false);
        m_icon->addPixmap(QPixmap::fromImage(reader.read()));
    }
    QApplication::setWindowIcon(*m_icon);
    platform::setExceptionReporter([](std::exception_ptr error) noexcept {
        if (Application) Application->HandleException(error);
    });
    // The session's end and Ctrl+C end the run as "Wyjscie" does; so does closing the main window.
    m_sessionEnd = std::make_unique<SessionEndWatcher>(m_app.get(), [this] { Terminate(); });
    m_mainWindow = new MainWindowState(m_app.get(), [this] { Terminate(); });
}

TApplication::~TApplication() {
    m_mainWindow->forget();
    m_forms.clear();
    platform::setExceptionReporter(nullptr);
    m_sessionEnd.reset();
    Application = nullptr;
}

void TApplication::adoptForm(std::unique_ptr<TForm> form) {
    m_forms.push_back(std::move(form));
    if (m_forms.size() == 1) m_mainWindow->watch(MainForm()->Window());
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
    m_mainWindow->minimize();
}

void TApplication::Restore() {
    m_mainWindow->restore();
}

bool TApplication::Minimized() const {
    return m_mainWindow->minimized();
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
        } catch (...) {
            platform::showFallbackBox(std::current_exception());
        }
    } catch (...) {
        // Out of memory while reporting: nothing more can be shown.
    }
}

void TApplication::ShowException(const Exception& error) {
    // Owned by the main window while it is shown; with the window in the tray the box stands alone.
    QWidget* owner = MainForm() && MainForm()->Window()->isVisible() ? MainForm()->Window() : nullptr;
    platform::showErrorBox(Title, error.Message(), owner);
}
