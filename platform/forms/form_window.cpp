// SPDX-License-Identifier: GPL-3.0-or-later
#include "form_window.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface* formAccessible(const QString& key, QObject* object) {
    // Null tells Qt this factory does not handle the class, so others are tried.
    if (key != QLatin1String(FormWindow::staticMetaObject.className())) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

} // namespace

FormWindow::FormWindow() {
    // A static's initialiser runs once, so further windows do not install the factory again.
    static const bool accessibleAsFrame = (QAccessible::installFactory(formAccessible), true);
    (void)accessibleAsFrame;
}
