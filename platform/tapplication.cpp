// SPDX-License-Identifier: GPL-3.0-or-later
#include "tapplication.h"

#include "app_rules.h"
#include "tform.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QWidget>

#include <cxxabi.h>

TApplication* Application = nullptr;

ShowCommand startupShowCommand() {
    return ShowCommand::Normal;
}

namespace {

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? readable.get() : name;
}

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
}

TApplication::~TApplication() {
    m_forms.clear();
    Application = nullptr;
}

void TApplication::adoptForm(std::unique_ptr<TForm> form) {
    m_forms.push_back(std::move(form));
}

void TApplication::Run() {
    if (TForm* form = MainForm()) {
        QWidget* window = form->Window();
        form->FocusFirstControl();
        switch (ShowCommandQuery()) {
        case ShowCommand::Maximized:
            window->showMaximized();
            break;
        case ShowCommand::MinimizedNoActivate:
            window->setAttribute(Qt::WA_ShowWithoutActivating);
            window->showMinimized();
            m_minimized = true;
            break;
        case ShowCommand::Normal:
            window->show();
            break;
        }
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
        form->Window()->showNormal(); // a hidden window too
        form->Window()->activateWindow();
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
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(Title),
                    QString::fromStdString(platform::errorBoxText(error.Message())), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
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
