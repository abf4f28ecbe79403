// SPDX-License-Identifier: GPL-3.0-or-later
// The baseline for the benchmarks: a plain Qt Widgets window with the same
// controls as Czasomierzak and nothing else. With --tick it rewrites one label
// once a second, the least a visible countdown must do, with the controls locked as
// during a countdown (a focused field's blinking cursor would cost more than the label).
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

template <class W> W* place(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* text, int x, int y) {
    auto* l = place<QLabel>(parent, name, x, y, 0, 0);
    l->setText(QString::fromUtf8(text));
    l->adjustSize();
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const char* text, int y) {
    auto* b = place<QPushButton>(parent, name, 159, y, 75, 25);
    b->setText(QString::fromUtf8(text));
    return b;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Czasomierzak"));
    window.resize(266, 111);

    label(&window, "Label1", "Za ile :", 8, 3);
    label(&window, "Label2", "(s)", 132, 19);
    label(&window, "Label3", "Do konca: ", 8, 44);
    QLabel* remaining = label(&window, "Label4", "0", 65, 44);
    auto* field = place<QSpinBox>(&window, "C_ZaIle", 5, 16, 121, 22);
    field->setRange(-2147483647, 2147483647);
    field->setValue(600);
    QPushButton* start = button(&window, "Button1", "Start", 14);
    QPushButton* stop = button(&window, "Button2", "Stop", 45);
    stop->setEnabled(false);
    button(&window, "Button3", "Do Traya", 76);

    QTimer tick;
    int count = 600;
    if (argc > 1 && std::strcmp(argv[1], "--tick") == 0) {
        start->setEnabled(false);
        field->setEnabled(false);
        stop->setEnabled(true);
        QObject::connect(&tick, &QTimer::timeout, remaining, [remaining, &count] {
            remaining->setText(QString::number(--count));
            remaining->adjustSize();
        });
        tick.start(1000);
    }

    window.show();
    return app.exec();
}
