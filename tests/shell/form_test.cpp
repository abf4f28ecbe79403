// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as its description builds it, on the offscreen platform. MP1 really
// opens and decodes the shipped syrena.mp3, and plays it through a scripted server.
#include "cadence.h"
#include "core_port.h"
#include "czasomierzak.h"
#include "scripted_output.h"
#include "sound_file.h"
#include "tapplication.h"
#include "window_lookup.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

namespace {

// The main form, built by the first slot that needs it.
TForm1* mainForm() {
    // CreateForm fills Form1 through its argument, and the first form made becomes the
    // application's main form. Later calls therefore skip creation and return the same window. The
    // result is null if Form1 no longer points at that form, so callers wrap the call in QVERIFY,
    // which ends the slot before anything dereferences it.
    if (!Application->MainForm()) Application->CreateForm(Form1);
    return Form1;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a matching
// "_data" slot once for each row. Nearly all of them work on one shared form, so whatever a slot
// changes on it has to be undone, here by cleanup(), which runs after each slot and each row,
// failed ones included.
class FormTest : public QObject {
    Q_OBJECT

private slots:
    // Puts the main form back as it starts, so the slots run in any order.
    void cleanup() {
        // mainForm() returns Form1 without looking at it once a main form exists, so the pointer
        // has to be attached again here.
        Form1 = static_cast<TForm1*>(Application->MainForm()); // a failed CreateForm leaves it null
        if (!Form1) return;
        Form1->Window()->hide();
        // Pressing Stop leaves T_Start running, so eventsReachTheHandlers ends with it enabled,
        // while componentsWithoutWindow expects it off.
        port(*Form1->T_Start).setEnabled(false);
        port(*Form1->T_Dzwiek).setEnabled(false);
        port(*Form1->C_ZaIle).setEnabled(true);
        // The default that the C_ZaIle row of controls_data expects.
        Form1->C_ZaIle->SetText("600");
        port(*Form1->Button1).setEnabled(true);
        port(*Form1->Button2).setEnabled(false);
        port(*Form1->Label4).setCaption("0");
    }

    // Run first (as declared), no main form exists yet; run later, the failure must leave it alone.
    void missingSoundFailsTheConstruction() {
        // Null when no main form exists yet, otherwise the form the other slots share; the failed
        // construction must leave either as it was.
        TForm* const before = Application->MainForm();
        // The form names its sound by the relative path "syrena.mp3", so an empty working
        // directory is enough to make the opening fail.
        const QTemporaryDir empty;
        QVERIFY(empty.isValid());
        char here[4096];
        QVERIFY(getcwd(here, sizeof here));
        QCOMPARE(chdir(QFile::encodeName(empty.path()).constData()), 0);
        // Stays empty if nothing is thrown, so the check on the file name also catches a
        // construction that wrongly succeeds.
        QString message;
        try {
            Application->CreateForm(Form1);
        } catch (const EMCIDeviceError& e) {
            message = QString::fromStdString(e.Message());
        }
        // Goes back before the checks on the outcome: a failing check returns from the slot at
        // once, which would leave the later slots in a directory that is removed with its
        // QTemporaryDir.
        QCOMPARE(chdir(here), 0);
        QVERIFY2(message.contains("syrena.mp3"), qPrintable(message));
        // The failed call clears the variable even when it pointed at a live form; cleanup()
        // attaches it again.
        QCOMPARE(Form1, nullptr);
        QCOMPARE(Application->MainForm(), before);
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY(!window->isVisible());
    }

    void createsTheMainForm() {
        QVERIFY(mainForm());
        QCOMPARE(Application->MainForm(), Form1);
        QVERIFY(!Form1->Window()->isVisible());
    }

    void window() {
        QVERIFY(mainForm());
        QWidget* window = Form1->Window();
        QCOMPARE(window->windowTitle(), QStringLiteral("Czasomierzak"));
        QCOMPARE(Form1->Caption, std::string("Czasomierzak")); // the title the tray handlers look up
        QCOMPARE(window->objectName(), QStringLiteral("Form1"));
        QCOMPARE(window->size(), QSize(266, 111));
        // family() gives the name that was asked for, not the face fontconfig picked, so this
        // holds without Tahoma installed. The text height below depends on the real face.
        QCOMPARE(window->font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(window->font().pixelSize(), 11);
        // Equal to the designed text height, so the scaling ratio is 13/13 = 1 and the bounds in
        // controls_data apply as they were designed.
        QCOMPARE(TextHeightOf(window->font()), 13);
        QCOMPARE(window->backgroundRole(), QPalette::Button);
        QCOMPARE(Form1->PixelsPerInch, 96);
        QCOMPARE(Form1->TextHeight, 13);
        QCOMPARE(Form1->OldCreateOrder, false);
    }

    // Bounds are x, y, width and height in the designer's pixels. Only Button2 starts disabled, as
    // there is no countdown to stop yet.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("Label1") << "Label1" << QRect(8, 3, 32, 13) << "Za ile :" << true;
        QTest::newRow("Label2") << "Label2" << QRect(132, 19, 13, 13) << "(s)" << true;
        QTest::newRow("Label3") << "Label3" << QRect(8, 44, 51, 13) << "Do konca: " << true;
        QTest::newRow("Label4") << "Label4" << QRect(65, 44, 6, 13) << "0" << true;
        QTest::newRow("C_ZaIle") << "C_ZaIle" << QRect(5, 16, 121, 22) << "600" << true;
        QTest::newRow("Button1") << "Button1" << QRect(159, 14, 75, 25) << "Start" << true;
        QTest::newRow("Button2") << "Button2" << QRect(159, 45, 75, 25) << "Stop" << false;
        QTest::newRow("Button3") << "Button3" << QRect(159, 76, 75, 25) << "Do Traya" << true;
    }

    void controls() {
        QVERIFY(mainForm());
        QFETCH(QString, name);
        QFETCH(QRect, bounds);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        auto* widget = Form1->Window()->findChild<QWidget*>(name);
        QVERIFY(widget);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Automatic width: the text's advance, which FreeType may make a pixel
            // wider than the designer measured.
            QCOMPARE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
            // For Label1, designed 32 wide, 31 to 33 pass. The measured width then replaces the
            // designed one, so the geometry check below still holds the position and the height to
            // the exact pixel.
            QVERIFY2(qAbs(label->width() - bounds.width()) <= 1, qPrintable(QString::number(label->width())));
            bounds.setWidth(label->width());
        }
        QCOMPARE(widget->geometry(), bounds);
        QCOMPARE(widget->isEnabled(), enabled);
        // isVisible() would be false for each control while the window itself is not shown;
        // isHidden() tells only whether the control was hidden on its own account.
        QVERIFY(!widget->isHidden());
        if (auto* label = qobject_cast<QLabel*>(widget))
            QCOMPARE(label->text(), text);
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            QCOMPARE(button->text(), text);
        else
            QCOMPARE(qobject_cast<QAbstractSpinBox*>(widget)->text(), text);
    }

    void componentsWithoutWindow() {
        QVERIFY(mainForm());
        QCOMPARE(Form1->T_Start->Enabled(), false);
        QCOMPARE(Form1->T_Start->Interval(), 1000);
        QCOMPARE(Form1->T_Dzwiek->Enabled(), false);
        QCOMPARE(Form1->T_Dzwiek->Interval(), 1);
        // The repeat check's pace is the one the alarm's cadence is built on.
        QCOMPARE(Form1->T_Dzwiek->Interval(), core::cadence::checkMs);
        // Looks past the component's property to the Qt timer behind it, found by the component's
        // name.
        QCOMPARE(Form1->findChild<QTimer*>("T_Start")->isActive(), false);
        QCOMPARE(Form1->TrayIcon1->Visible(), false);
        QCOMPARE(Form1->TrayIcon1->Icon(), nullptr); // no icon until "Do Traya"
        QCOMPARE(Form1->TrayIcon1->PopupMenu(), Form1->PopupMenu1);
        QCOMPARE(Form1->TrayIcon1->ToolTip(), Application->Title);
        const QList<QAction*> items = Form1->PopupMenu1->Menu()->actions();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->text(), QStringLiteral("Poka\u017C"));
        QCOMPARE(items[0], Form1->Poka1->Action());
        QCOMPARE(items[1]->text(), QStringLiteral("Wyjscie"));
        QCOMPARE(items[1], Form1->Wyjscie1->Action());
        // Designer positions of the symbols: kept, without effect.
        QCOMPARE(QPoint(Form1->T_Start->DesignLeft, Form1->T_Start->DesignTop), QPoint(48, 8));
        QCOMPARE(QPoint(Form1->T_Dzwiek->DesignLeft, Form1->T_Dzwiek->DesignTop), QPoint(80, 8));
        QCOMPARE(QPoint(Form1->TrayIcon1->DesignLeft, Form1->TrayIcon1->DesignTop), QPoint(112, 8));
        QCOMPARE(QPoint(Form1->PopupMenu1->DesignLeft, Form1->PopupMenu1->DesignTop), QPoint(232, 8));
    }

    void mediaPlayer() {
        QVERIFY(mainForm());
        // The lookup by name and the form's field must lead to the same object.
        QCOMPARE(Form1->component<TMediaPlayer>("MP1"), Form1->MP1);
        QCOMPARE(QString::fromStdString(Form1->MP1->FileName), QStringLiteral("syrena.mp3"));
        QVERIFY(Form1->MP1->AutoOpen);
        QVERIFY(Form1->MP1->Shareable);
        QVERIFY(Form1->MP1->AutoRewind);
        QVERIFY2(Form1->MP1->isOpen(), "the completion step did not open the sound");
        const TMediaPlayer& mp = *Form1->MP1;
        // The player is not visible, yet its designed place and tab order are kept as values. It
        // does not appear in the order that focusAndTabOrder expects.
        QCOMPARE(QRect(mp.Left, mp.Top, mp.Width, mp.Height), QRect(8, 63, 253, 30));
        QCOMPARE(mp.TabOrder, 3);
        QCOMPARE(mp.Visible(), false);
    }

    void labelNamesTheField() {
        QVERIFY(mainForm());
        QCOMPARE(static_cast<QLabel*>(Form1->Label1->Widget())->buddy(), Form1->C_ZaIle->Widget());
    }

    void labelFollowsItsText() {
        QVERIFY(mainForm());
        QWidget* label = Form1->Label4->Widget();
        port(*Form1->Label4).setCaption("-2147483648");
        // The lowest 32-bit integer is the longest one a label can get: a minus sign and ten
        // digits. At 6 pixels a digit, as "0" measures, the digits alone take 60, so the sign must
        // push the width past that.
        QVERIFY(label->width() > 6 * 10);
        QCOMPARE(label->width(), label->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")));
        port(*Form1->Label4).setCaption("0");
        // The label shrinks back as well, and its top left corner has not moved.
        QCOMPARE(label->geometry(), QRect(65, 44, 6, 13));
    }

    void focusAndTabOrder() {
        QVERIFY(mainForm());
        QStringList order;
        for (const TControl* control : Form1->TabOrderList())
            order << QString::fromStdString(control->Name());
        QCOMPARE(order, QStringList({"C_ZaIle", "Button1", "Button2", "Button3"}));

        QWidget* window = Form1->Window();
        Form1->FocusFirstControl();
        window->show();
        // hasFocus() is true only in the active window, so the focus checks have to wait for the
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY(Form1->C_ZaIle->Widget()->hasFocus());
        // Focus starts on C_ZaIle, so three Tabs go once round the enabled controls and wrap to
        // the start.
        const char* expected[] = {"Button1", "Button3", "C_ZaIle"}; // Button2 is disabled
        for (const char* name : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_VERIFY2(window->findChild<QWidget*>(name)->hasFocus(), name);
        }
    }

    // Keys on the control that holds the window's focus, which is where the window system
    // sends them.
    void keyboard_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("counting");      // Start taken and not stopped
        QTest::addColumn<bool>("toTray");        // "Do Traya" pressed
        QTest::addColumn<QString>("focusAfter"); // "": where the desktop puts it after a box
        // A row's keys are sent one after another, each to the control that holds the focus by
        // then.
        const int space = Qt::Key_Space, enter = Qt::Key_Return, tab = Qt::Key_Tab;
        // The disabled Start hands the focus to the form: the second Space presses nothing.
        QTest::newRow("Space on Start, Space again")
            << "Button1" << QList<int>{space, space} << true << false << "Form1";
        QTest::newRow("Space on Start, Tab: Stop is next")
            << "Button1" << QList<int>{space, tab} << true << false << "Button2";
        QTest::newRow("Enter on Start") << "Button1" << QList<int>{enter} << true << false << "Form1";
        QTest::newRow("Enter on Start, Enter again")
            << "Button1" << QList<int>{enter, enter} << true << false << "Form1";
        QTest::newRow("Space on Start, Tab, Enter on Stop")
            << "Button1" << QList<int>{space, tab, enter} << false << false << "Button2";
        QTest::newRow("Enter on Do Traya") << "Button3" << QList<int>{enter} << false << true << "";
    }

    void keyboard() {
        QFETCH(QString, focus);
        QFETCH(QList<int>, keys);
        QFETCH(bool, counting);
        QFETCH(bool, toTray);
        QFETCH(QString, focusAfter);
        if (!Application->MainForm()) Application->CreateForm(Form1);
        QWidget* window = Form1->Window();
        // A disabled Start means a countdown is on; calling Stop's handler makes Start pressable
        // again before the row begins.
        if (!Form1->Button1->Enabled()) Form1->Button2Click(nullptr);
        // Offscreen there is no tray: "Do Traya" reports it in a box, closed here.
        QTimer closer;
        connect(&closer, &QTimer::timeout, &closer, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->done(QMessageBox::Ok);
        });
        // Repeats, since the moment the box opens is not known here; ticks that find no box do
        // nothing.
        closer.start(10);
        // Cleared first, so that a visible icon after the keys can only come from this row's own
        // "Do Traya".
        Form1->TrayIcon1->SetVisible(false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->findChild<QWidget*>(focus)->setFocus();
        // The window's own focusWidget() is used here rather than hasFocus(), because it holds
        // even if the window was never activated; only its exposure was waited for.
        QCOMPARE(window->focusWidget(), window->findChild<QWidget*>(focus));

        for (int key : keys) {
            // Asked anew for each key. With Space then Tab on Button1, Space disables Start and
            // the focus falls to the form, so Tab goes to the form and moves on to Button2.
            QTest::keyClick(window->focusWidget(), Qt::Key(key));
            QTest::qWait(20);
        }
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(!Form1->Button1->Enabled(), counting);
        // True for "Do Traya" even though no tray exists: the icon counts as visible, while the
        // error keeps the window from being hidden.
        QCOMPARE(Form1->TrayIcon1->Visible(), toTray);
        QVERIFY(window->isVisible());
        if (!focusAfter.isEmpty())
            QCOMPARE(window->focusWidget() ? window->focusWidget()->objectName() : QString(), focusAfter);
        // cleanup() does not touch the tray icon. A row that fails earlier skips this line, which
        // the same call before the keys makes up for.
        Form1->TrayIcon1->SetVisible(false);
    }

    void eventsReachTheHandlers() {
        QVERIFY(mainForm());
        // Start: the countdown locks the input and starts T_Start.
        QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
        QVERIFY(!Form1->Button1->Widget()->isEnabled());
        QVERIFY(!Form1->C_ZaIle->Widget()->isEnabled());
        QVERIFY(Form1->Button2->Widget()->isEnabled());
        QVERIFY(Form1->T_Start->Enabled());
        // Stop: the input comes back, and T_Start goes on.
        QTest::mouseClick(Form1->Button2->Widget(), Qt::LeftButton);
        QVERIFY(Form1->Button1->Widget()->isEnabled());
        QVERIFY(Form1->C_ZaIle->Widget()->isEnabled());
        QVERIFY(Form1->T_Start->Enabled());
        QVERIFY(Form1->MP1->isOpen());
    }

    void windowLookup() {
        QVERIFY(mainForm());
        // Title case is ignored, and the window is found although it is hidden. The next check
        // shows that a name which merely begins with the title does not match.
        QCOMPARE(FindWindowA(nullptr, "czasomierzak"), Form1->Window());
        QCOMPARE(FindWindowA(nullptr, "Czasomierzak 2"), nullptr);
    }
};

int main(int argc, char* argv[]) {
    // Declared before the application, so it is destroyed after it and outlives the player that
    // uses its factory.
    testsupport::ScriptedServer sound; // the form's player plays through it: no sound server
    // Pairs the real decoder with the scripted output. It has to be set before the first form is
    // built, because MP1 opens its sound during construction.
    TMediaPlayer::stack() = {sound::openSoundFile, sound.factory()};
    TApplication application(argc, argv);
    FormTest test;
    // The number of failed tests becomes the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "form_test.moc"
