// SPDX-License-Identifier: GPL-3.0-or-later
// The application object, the form reader and the controls, on small probe forms.
#include "cadence.h"
#include "controls.h"
#include "core_port.h"
#include "probe_form.h"
#include "tapplication.h"
#include "tcspinedit.h"
#include "ttimer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <climits>

namespace {

// Lists the message boxes on screen. A box that was closed but not yet deleted is still a
// top-level widget, so visibility is checked too.
QList<QMessageBox*> openBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) boxes << box;
    }
    return boxes;
}

// A probe form that fails to read, for CreateForm.
class TBrokenProbe : public TProbeForm {
public:
    // The base constructor reads the description and throws at the unknown class, so no object of
    // this type is ever completed.
    explicit TBrokenProbe(TComponent* owner)
        : TProbeForm(owner, ":/forms/unknown_class.dfm") {}
};

// Runs the event loop for real until `done` holds or `ms` have passed: QTRY_* sleeps
// between its rounds, and a timer asking for 1 ms would then tick far less often.
template <class F> void spinUntil(F done, int ms) {
    // The deadline is looked at only between rounds, and a round blocks until an event arrives.
    // Callers therefore need a running timer or another source of events, or the wait could
    // outlast `ms`.
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

// Qt Test runs the private slots as tests, feeds a test from the slot of the same name ending in
// _data, and calls cleanup() after each test, failed ones included.
class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    // Every slot leaves the application as it found it, so slots run in any order.
    void cleanup() {
        // openBoxes() returns a list of its own, so closing boxes does not disturb the loop.
        for (QMessageBox* box : openBoxes())
            box->done(QMessageBox::Ok);
        Application->Restore();
        // There is no main form until runShowsTheMainForm has made one.
        if (TForm* form = Application->MainForm()) form->Window()->hide();
    }

    // Each row pairs a form description with one defect and the text its error must contain.
    void constructionErrors_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown class") << ":/forms/unknown_class.dfm"
                                       << "unknown class TGauge of Gauge1";
        QTest::newRow("unknown property") << ":/forms/unknown_property.dfm"
                                          << "Button (TButton) has no property Flat";
        QTest::newRow("unknown handler") << ":/forms/unknown_handler.dfm"
                                         << "TProbeForm has no handler ButtonClick for Button.OnClick";
        QTest::newRow("unknown event") << ":/forms/unknown_event.dfm"
                                       << "Ticker (TTimer) has no property OnClick";
        QTest::newRow("wrong value") << ":/forms/wrong_value.dfm"
                                     << "property Interval needs an integer";
        QTest::newRow("other form") << ":/forms/wrong_form.dfm"
                                    << "line 1: describes TForm1, not TProbeForm";
        QTest::newRow("unterminated") << ":/forms/unterminated.dfm"
                                      << "line 3: unterminated string";
        QTest::newRow("missing") << ":/forms/none.dfm"
                                 << "No form description for TProbeForm";
    }

    // The form must fail in its constructor, with a message that names the culprit.
    void constructionErrors() {
        QFETCH(QString, description);
        QFETCH(QString, message);
        try {
            TProbeForm form(Application, description.toUtf8().constData());
            QFAIL("the form was built");
        } catch (const Exception& e) {
            // Looks for the text within the message, so wording around it may differ; on a
            // mismatch the full message is printed.
            QVERIFY2(QString::fromStdString(e.Message()).contains(message), e.what());
        }
    }

    // CreateForm must not leave the caller a pointer to a form that failed to build, nor make such
    // a form the main one.
    void createFormLeavesNullOnFailure() {
        // Compared with the value found here rather than with null, so the test holds whichever
        // slots ran before it.
        TForm* const mainForm = Application->MainForm(); // none, unless runShowsTheMainForm ran first
        TBrokenProbe* form = nullptr;
        bool thrown = false;
        try {
            Application->CreateForm(form);
        } catch (const Exception&) {
            thrown = true;
        }
        QVERIFY(thrown);
        QCOMPARE(form, nullptr);
        QCOMPARE(Application->MainForm(), mainForm);
    }

    // The handler fails on every tick while the ticker runs on. The watcher polls every 2 ms, also
    // while a box is open, counts the boxes and closes each one after at least five more ticks.
    void repeatedFailureShowsOneBoxAtATime() {
        TProbeForm form(Application);
        form.failing = true;
        TTimer* ticker = form.component<TTimer>("Ticker");
        // ticksAtOpen is the tick count when the current box was first seen, and -1 while there is
        // none.
        int boxes = 0, mostOpen = 0, ticksAtOpen = -1, ticksWhileOpen = 0;
        QString text, caption;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, &form, [&] {
            const auto open = openBoxes();
            mostOpen = std::max(mostOpen, static_cast<int>(open.size()));
            // No box on screen: back to -1, so the next one seen counts as new.
            if (open.isEmpty()) {
                ticksAtOpen = -1;
                return;
            }
            // First sight of a box: it is counted once and its texts are kept for the checks at
            // the end.
            if (ticksAtOpen < 0) {
                ++boxes;
                ticksAtOpen = form.ticks;
                text = open.front()->text();
                caption = open.front()->windowTitle();
            }
            ticksWhileOpen = std::max(ticksWhileOpen, form.ticks - ticksAtOpen);
            // A box first seen at tick 7 is closed at tick 12 or later. Once the ticker is off no
            // more ticks come, so the last box has to be closed without waiting for them.
            if (form.ticks >= ticksAtOpen + 5 || !ticker->Enabled()) open.front()->done(QMessageBox::Ok);
        });
        watcher.start(2);
        port(*ticker).setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(boxes >= 3, 20000);
        // Stopped before the checks, so that no new failure can open a box while the last one
        // closes.
        port(*ticker).setEnabled(false);
        QTRY_VERIFY(openBoxes().isEmpty());

        // Failures that happen beneath an open box must not stack up further boxes.
        QCOMPARE(mostOpen, 1);
        // Shows that the box did not hold up the ticker: ticks went on arriving while it was open.
        QVERIFY2(ticksWhileOpen >= 5, "the timer stopped beneath the box");
        QCOMPARE(text, QStringLiteral("Tick failed."));
        QCOMPARE(caption, QString::fromStdString(Application->Title));
    }

    // After a failed click the window must still take clicks, and a click that succeeds must show
    // no box.
    void clickFailureLeavesWindowUsable() {
        TProbeForm form(Application);
        form.failing = true;
        form.Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.Window()));
        QWidget* button = form.component<TButton>("Button")->Widget();
        int boxes = 0;
        QString text;
        QTimer closer;
        // Closes boxes as they appear. A closed box is no longer visible, so the next round does
        // not count it again.
        connect(&closer, &QTimer::timeout, &form, [&] {
            for (QMessageBox* box : openBoxes()) {
                ++boxes;
                text = box->text();
                box->done(QMessageBox::Ok);
            }
        });
        closer.start(5);

        QTest::mouseClick(button, Qt::LeftButton);
        // Waited for, because the box may appear only after mouseClick has returned.
        QTRY_COMPARE(boxes, 1);
        QCOMPARE(text, QStringLiteral("Click failed."));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(boxes, 2);
        form.failing = false;
        QTest::mouseClick(button, Qt::LeftButton);
        // The handler counts its failing calls too, so all three clicks reached it.
        QCOMPARE(form.clicks, 3);
        // A report would be queued by the click: once a call queued after it has run, it is over.
        bool flushed = false;
        QMetaObject::invokeMethod(
            &form, [&] { flushed = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(flushed);
        QCOMPARE(boxes, 2);
    }

    // Enabling a timer that already runs must leave its period alone; only going off and on again
    // starts a new one.
    void timerReEnableKeepsPeriod() {
        TProbeForm form(Application);
        TTimer* ticker = form.component<TTimer>("Ticker");
        // The QTimer behind the component is a child of the form and carries the component's name,
        // which lets the test read its remaining time.
        auto* timer = form.findChild<QTimer*>("Ticker");
        QVERIFY(timer);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        // Long enough that the timer does not fire during the test, which would start a new period
        // by itself.
        ticker->SetInterval(10000);
        port(*ticker).setEnabled(true);
        QVERIFY(timer->isActive());
        int remaining = 10000;
        // Lets over 200 ms of the period pass first. Without that, a restarted period could not be
        // told from one that ran on.
        QTRY_VERIFY((remaining = timer->remainingTime()) < 9800);
        port(*ticker).setEnabled(true);
        // Time can only have gone down since the last reading; a restart would put it back near
        // 10000.
        QVERIFY2(timer->remainingTime() <= remaining, "setting Enabled again restarted the period");
        port(*ticker).setEnabled(false);
        QVERIFY(!timer->isActive());
        port(*ticker).setEnabled(true);
        // More than the 9800 it had already fallen below, so this is a fresh period and not the
        // rest of the old one.
        QVERIFY2(timer->remainingTime() > 9800, "a new period did not start");
    }

    // A paced timer asking for 1 ms sleeps while nothing is due (until shortly before, and never
    // longer than the alarm's cadence allows) and ticks at its interval once something is close.
    void pacedTimerTicksOnlyNearWhatIsDue() {
        TProbeForm form(Application);
        TTimer* ticker = form.component<TTimer>("Ticker");
        auto* timer = form.findChild<QTimer*>("Ticker");
        ticker->SetInterval(1);
        // The pacer captures this by reference, so assigning to it below changes what the ticker
        // is told is due.
        int due = 300;
        ticker->Pacer = [&] { return due; };
        QElapsedTimer clock;
        clock.start();
        port(*ticker).setEnabled(true);
        // The first tick comes after 1 ms, each later one some 285 ms on, shortly before what is due.
        spinUntil([&] { return form.ticks >= 4; }, 5000);
        QVERIFY(form.ticks >= 4);
        // One tick after 1 ms and three sleeps of about 285 ms make some 856 ms. The bound of 600
        // lies well below that, yet far above the few milliseconds an unpaced timer would need.
        QVERIFY2(clock.elapsed() >= 600,
                 qPrintable(QString("4 ticks in %1 ms while nothing was due").arg(clock.elapsed())));
        QCOMPARE(timer->interval(), 300 - core::cadence::wakeLeadMs);
        // Far beyond the longest sleep allowed, so the cap decides the interval and not the due
        // time.
        due = 1000000;
        QTRY_COMPARE_WITH_TIMEOUT(timer->interval(), core::cadence::longestSleepMs, 2000);

        due = 0;
        // A sleep already begun may have to run out before the new due time is noticed, so the
        // wait allows for three of the longest.
        QTRY_COMPARE_WITH_TIMEOUT(timer->interval(), 1, 3 * core::cadence::longestSleepMs);
        // Near the due time it ticks as often as a plain 1 ms timer beside it: a ratio, since
        // a busy machine slows both alike.
        QTimer reference;
        // A coarse timer may be off by some percent; the reference has to be of the same precise
        // kind as the ticker.
        reference.setTimerType(Qt::PreciseTimer);
        int referenceTicks = 0;
        connect(&reference, &QTimer::timeout, &form, [&] { ++referenceTicks; });
        const int before = form.ticks;
        reference.start(1);
        spinUntil([&] { return referenceTicks >= 100; }, 5000);
        const int ticks = form.ticks - before;
        // Half the reference's ticks are enough: for 100 of them the ticker needs 50.
        QVERIFY2(
            ticks * 2 >= referenceTicks,
            qPrintable(
                QString("%1 ticks near the due time, %2 of a 1 ms timer").arg(ticks).arg(referenceTicks)));
        port(*ticker).setEnabled(false);
    }

    // `shown` is the text after the value was read: what is no number, or lies outside 32 bits,
    // turns into "0", while "$FF" keeps its hexadecimal form.
    void spinFieldReads_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "600" << 600 << "600";
        QTest::newRow("lowest") << "-2147483648" << INT_MIN << "-2147483648";
        QTest::newRow("highest") << "2147483647" << INT_MAX << "2147483647";
        QTest::newRow("hex") << "$FF" << 255 << "$FF";
        QTest::newRow("letters") << "abc" << 0 << "0";
        QTest::newRow("empty") << "" << 0 << "0";
        QTest::newRow("trailing blank") << "600 " << 0 << "0";
        QTest::newRow("out of range") << "2147483648" << 0 << "0";
    }

    void spinFieldReads() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(QString, shown);
        TProbeForm form(Application);
        TCSpinEdit* field = form.component<TCSpinEdit>("Field");
        field->SetText(text.toStdString());
        // The value is read before the text, so the text compared next is the one a read leaves
        // behind.
        QCOMPARE(field->Value(), value);
        QCOMPARE(QString::fromStdString(field->Text()), shown);
    }

    // Each row starts from a text, plays one key or click and names the text expected after it.
    // Steps wrap at both ends of the 32-bit range, and "abc" counts as 0, so one step up gives 1.
    void spinFieldSteps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QTestEventList>("input");
        QTest::addColumn<QString>("stepped");
        const auto key = [](Qt::Key k) {
            QTestEventList events;
            events.addKeyClick(k);
            return events;
        };
        QTestEventList upperButton;
        // Six pixels in from the right edge and four from the top, which lands on the upper step
        // button.
        upperButton.addMouseClick(Qt::LeftButton, {}, QPoint(121 - 6, 4)); // Field is 121 wide in probe.dfm
        QTest::newRow("up") << "5" << key(Qt::Key_Up) << "6";
        QTest::newRow("down") << "5" << key(Qt::Key_Down) << "4";
        QTest::newRow("below zero") << "0" << key(Qt::Key_Down) << "-1";
        QTest::newRow("wraps up") << "2147483647" << key(Qt::Key_Up) << "-2147483648";
        QTest::newRow("wraps down") << "-2147483648" << key(Qt::Key_Down) << "2147483647";
        QTest::newRow("no number") << "abc" << key(Qt::Key_Up) << "1";
        QTest::newRow("page up ignored") << "5" << key(Qt::Key_PageUp) << "5";
        QTest::newRow("button") << "7" << upperButton << "8";
        QTest::newRow("button wraps") << "2147483647" << upperButton << "-2147483648";
    }

    void spinFieldSteps() {
        QFETCH(QString, text);
        QFETCH(QTestEventList, input);
        QFETCH(QString, stepped);
        TProbeForm form(Application);
        TCSpinEdit* field = form.component<TCSpinEdit>("Field");
        form.Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.Window()));
        // The click's position was worked out for this width before any form existed; if the form
        // changes, this fails instead of the click missing its button.
        QCOMPARE(field->Widget()->width(), 121);
        field->SetText(text.toStdString());
        input.simulate(field->Widget());
        QCOMPARE(QString::fromStdString(field->Text()), stepped);
    }

    // A disabled field must ignore the arrow key, typed digits and its step button alike.
    void disabledSpinFieldTakesNoInput() {
        TProbeForm form(Application);
        TCSpinEdit* field = form.component<TCSpinEdit>("Field");
        form.Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.Window()));
        port(*field).setEnabled(false);
        QWidget* box = field->Widget();
        QTest::keyClick(box, Qt::Key_Up);
        QTest::keyClicks(box, "12");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 6, 4));
        QCOMPARE(QString::fromStdString(field->Text()), QStringLiteral("600"));
        // The same key works once the field is enabled, so the unchanged 600 above was due to the
        // disabling and not to input that never arrives. A result of 601 also shows that nothing
        // was held back and applied later.
        port(*field).setEnabled(true);
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(QString::fromStdString(field->Text()), QStringLiteral("601"));
    }

    // Losing the focus alone must tidy the text: the test never calls Value(), so no read of the
    // number is involved.
    void focusLossReplacesNoNumber() {
        TProbeForm form(Application);
        TCSpinEdit* field = form.component<TCSpinEdit>("Field");
        form.Window()->show();
        // Waits for an active window, not merely an exposed one, since a widget gets the keyboard
        // focus only in the active window.
        QVERIFY(QTest::qWaitForWindowActive(form.Window()));
        field->Widget()->setFocus();
        QTRY_VERIFY(field->Widget()->hasFocus());
        // Set while the field has the focus, so that moving to the button is the loss that
        // replaces it.
        field->SetText("12x");
        form.component<TButton>("Button")->Widget()->setFocus();
        QTRY_COMPARE(QString::fromStdString(field->Text()), QStringLiteral("0"));
    }

    // The windows' and the tray's icon: the three drawn sizes (an image that failed to read
    // adds no size).
    void iconHasItsThreeSizes() {
        QCOMPARE(QApplication::windowIcon().availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
    }

    // Makes a probe the application's main form; cleanup() hides it again.
    void runShowsTheMainForm() {
        TProbeForm* form = nullptr;
        // An existing main form is kept. The cast below relies on the main form in this program
        // being a TProbeForm; this is the slot that makes it.
        if (!Application->MainForm()) Application->CreateForm(form);
        form = static_cast<TProbeForm*>(Application->MainForm());
        QWidget* window = form->Window();
        // Starts from hidden and in the normal state, so a visible window later on is the work of
        // Run().
        window->hide();
        window->setWindowState(Qt::WindowNoState);

        // The starting values are the opposite of those expected, so the checks fail if the
        // callback never runs.
        bool shown = false, wasMaximized = true, wasMinimized = true, flag = true;
        QWidget* focus = nullptr;
        // Fires as soon as Run() enters its event loop, notes the window's state from inside it
        // and then ends the loop; without Terminate, Run() would not return.
        QTimer::singleShot(0, window, [&] {
            shown = window->isVisible();
            wasMaximized = window->isMaximized();
            wasMinimized = window->isMinimized();
            flag = Application->Minimized();
            focus = window->focusWidget();
            Application->Terminate();
        });
        Application->Run();
        // Comes before the checks, because a failing one leaves the slot at once.
        Application->Restore();

        QVERIFY(shown);
        QCOMPARE(wasMaximized, false);
        QCOMPARE(wasMinimized, false);
        QCOMPARE(flag, false);
        QWidget* field = form->component<TCSpinEdit>("Field")->Widget();
        // The focus may be reported on the field itself, on the widget it hands its focus to, or
        // on a child such as its line edit; all three count.
        QVERIFY(focus && (focus == field || focus == field->focusProxy() || field->isAncestorOf(focus)));
    }
};

// Written out instead of using QTEST_MAIN, which would create a plain QApplication: the slots need
// a TApplication, and it has to exist before the first form and outlive the last.
int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "application_test.moc"
