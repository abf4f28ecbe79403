// SPDX-License-Identifier: GPL-3.0-or-later
#include "error_box.h"

#include "app_texts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

// `__cxa_demangle` allocates its result with malloc, hence `std::free` as the deleter. A name it
// cannot read comes back as it was, so the box still shows something.
std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? readable.get() : name;
}

void fallbackBox(const std::string& className, const std::string& message) {
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // An empty message counts as having no period, so its line is a lone "."; "Disk full." keeps
    // its one period.
    const bool period = !message.empty() && message.back() == '.';
    // One `arg` call fills all four places in a single pass, so a "%1" inside the message stays as
    // typed.
    const QString text = QStringLiteral("Exception %1 in module %2.\n%3%4\n")
                             .arg(QString::fromStdString(className), module, QString::fromStdString(message),
                                  period ? QString() : QStringLiteral("."));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
    // Without this, Qt guesses the format, and a message holding tags could be shown as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

namespace platform {

void showErrorBox(const std::string& title, const std::string& message, QWidget* owner) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                    QString::fromStdString(errorBoxText(message)), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    // Must come before `exec()`, which would otherwise make the box block the whole application.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void showFallbackBox(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        fallbackBox(demangled(typeid(e).name()), e.what());
    } catch (...) {
        // The type is known only inside the handler. For `throw 42` the class reads "int" and the
        // text is empty.
        fallbackBox(demangled(abi::__cxa_current_exception_type()->name()), "");
    }
}

} // namespace platform
