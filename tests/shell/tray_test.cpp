// SPDX-License-Identifier: GPL-3.0-or-later
// The tray handlers and the application's minimised flag on the real main window.
// The offscreen platform has no notification area: the first "Do Traya" meets that.
#include "czasomierzak.h"
#include "scripted_output.h"
#include "sound_file.h"
#include "tapplication.h"
#include "window_lookup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <dlfcn.h>

namespace {

// The offscreen platform has no tray; a row says whether one shows the icon.
bool trayShown = true;

// What happens to the main window, in order: "minimise", "unminimise", and "hide" and
// "show" by the program (not the ones that come with a change of the window's state).
class WindowLog : public QObject {
public:
    explicit WindowLog(QWidget* window)
        : m_window(window) {
        window->installEventFilter(this);
    }
    ~WindowLog() override { m_window->removeEventFilter(this); }

    QStringList entries;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            const bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
            if (was != m_window->isMinimized()) entries << (was ? "unminimise" : "minimise");
        } else if (event->spontaneous()) {
            return false;
        } else if (event->type() == QEvent::Hide) {
            entries << "hide";
        } else if (event->type() == QEvent::Show) {
            entries << "show";
        }
        return false;
    }

private:
    QWidget* m_window;
};

enum class From { Shown, InTray, UserMinimised };
using Step = void (*)();

// Every queued step (an error box's, a deferred minimise) is done before the checks.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
}

void enter(From from, bool maximised = false) {
    QWidget* window = Form1->Window();
    Application->Restore();
    window->setWindowState(maximised ? Qt::WindowMaximized : Qt::WindowNoState);
    window->show();
    settle();
    QVERIFY(window->isVisible() && !window->isMinimized() && !Application->Minimized());
    QCOMPARE(window->isMaximized(), maximised);
    if (from == From::InTray) {
        Form1->Button3Click(nullptr);
    } else if (from == From::UserMinimised) {
        // As the window manager reports a minimise: through the window system, not the widget.
        window->windowHandle()->setWindowStates(Qt::WindowMinimized |
                                                (maximised ? Qt::WindowMaximized : Qt::WindowNoState));
    }
    settle();
}

// The window's title while a row runs: another title makes the lookup find nothing.
void setTitle(const QString& title) {
    Form1->Window()->setWindowTitle(title);
}

} // namespace

class TrayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QSystemTrayIcon::isSystemTrayAvailable(), false);
        TTrayIcon::TrayAvailable = [] { return trayShown; };
        TTrayIcon::TrayGoneGrace = std::chrono::milliseconds(100); // short: the rows wait for it
        Application->CreateForm(Form1);
        Form1->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1->Window()));
    }

    void init() { trayShown = true; }
    void cleanup() { setTitle("Czasomierzak"); }

    // The menu opens on the button's release only while Qt names its tray icon's widget so
    // (set as a QStringLiteral, stored in UTF-16): an update that renames it must fail here.
    void qtStillNamesItsTrayIconWidget() {
        Dl_info info = {};
        QVERIFY(dladdr(reinterpret_cast<const void*>(&QSystemTrayIcon::staticMetaObject), &info) != 0);
        QFile library(QString::fromLocal8Bit(info.dli_fname));
        QVERIFY2(library.open(QIODevice::ReadOnly), info.dli_fname);
        const QString name = QString::fromLatin1(QtTrayIconWidgetName);
        const QByteArray utf16(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
        QVERIFY2(library.readAll().contains(utf16),
                 "Qt no longer names its tray icon's widget QSystemTrayIconSys");
    }

    // First: the icon is made by the first "Do Traya" that meets the missing tray.
    void doTrayaWithoutTrayStopsAtTheIcon() {
        trayShown = false;
        QWidget* window = Form1->Window();
        QCOMPARE(Form1->TrayIcon1->Visible(), false);
        QCOMPARE(Form1->TrayIcon1->Icon(), nullptr);
        WindowLog log(window);
        // Every "Do Traya" while no tray shows the icon: the error, and the window stays.
        for (int press = 1; press <= 3; ++press) {
            QString message;
            try {
                Form1->Button3Click(nullptr);
            } catch (const EOutOfResources& e) {
                message = QString::fromStdString(e.Message());
            }
            settle();
            QCOMPARE(message, QStringLiteral("Cannot create shell notification icon"));
            QCOMPARE(log.entries, QStringList());
            QVERIFY(window->isVisible() && !window->isMinimized());
            QCOMPARE(Application->Minimized(), false);
            // Visible all the same: Qt keeps the icon ready for a tray that appears later.
            QCOMPARE(Form1->TrayIcon1->Visible(), true);
            QCOMPARE(Form1->TrayIcon1->Icon()->isVisible(), true);
        }

        // Once a tray shows the icon, "Do Traya" goes on to minimise and hide.
        trayShown = true;
        Form1->Button3Click(nullptr);
        settle();
        QCOMPARE(log.entries, QStringList({"hide"}));
        QCOMPARE(Application->Minimized(), true);
    }

    void handlers_data() {
        QTest::addColumn<From>("from");
        QTest::addColumn<bool>("maximised"); // before, and after: it comes back as it was
        QTest::addColumn<QString>("title");
        QTest::addColumn<Step>("handler");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("minimisedFlag");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("minimised");
        const Step doTraya = [] { Form1->Button3Click(nullptr); };
        const Step pokaz = [] { Form1->Poka1Click(nullptr); };
        const QString title = "Czasomierzak";
        // A window that is hidden in the same handler is not iconified first.
        QTest::newRow("Do Traya") << From::Shown << false << title << doTraya << QStringList{"hide"} << true
                                  << false << false;
        QTest::newRow("Do Traya, window not found: only minimised")
            << From::Shown << false << "Inny" << doTraya << QStringList{"minimise"} << true << true << true;
        QTest::newRow("Pokaz from the tray")
            << From::InTray << false << title << pokaz << QStringList{"show"} << false << true << false;
        QTest::newRow("Pokaz from the tray, window not found: restored all the same")
            << From::InTray << false << "Inny" << pokaz << QStringList{"show"} << false << true << false;
        QTest::newRow("Pokaz while shown: nothing")
            << From::Shown << false << title << pokaz << QStringList{} << false << true << false;
        QTest::newRow("Pokaz while minimised to the taskbar")
            << From::UserMinimised << false << title << pokaz << QStringList{"unminimise"} << false << true
            << false;
        QTest::newRow("Pokaz from the tray, maximised")
            << From::InTray << true << title << pokaz << QStringList{"show"} << false << true << false;
        QTest::newRow("Pokaz while minimised to the taskbar, maximised")
            << From::UserMinimised << true << title << pokaz << QStringList{"unminimise"} << false << true
            << false;
    }

    void handlers() {
        QFETCH(From, from);
        QFETCH(bool, maximised);
        QFETCH(QString, title);
        QFETCH(Step, handler);
        QFETCH(QStringList, log);
        QFETCH(bool, minimisedFlag);
        QFETCH(bool, shown);
        QFETCH(bool, minimised);
        QVERIFY(Form1->TrayIcon1->Visible());
        enter(from, maximised);
        setTitle(title);
        QWidget* window = Form1->Window();
        WindowLog events(window);
        handler();
        settle();
        QCOMPARE(events.entries.join(","), log.join(","));
        QCOMPARE(Application->Minimized(), minimisedFlag);
        QCOMPARE(window->isVisible(), shown);
        QCOMPARE(window->isMinimized(), minimised);
        QCOMPARE(window->isMaximized(), maximised);
    }

    // A tray that goes for good: the window hidden in it comes back as "Pokaz" brings it, once
    // the grace has passed without a tray; a tray back within the grace changes nothing, and a
    // window the tray does not hold is left as it is.
    void trayGone_data() {
        QTest::addColumn<From>("from");
        QTest::addColumn<bool>("trayBack");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("minimisedFlag");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("minimised");
        QTest::newRow("in the tray: shown")
            << From::InTray << false << QStringList{"show"} << false << true << false;
        QTest::newRow("in the tray, a tray back within the grace: stays")
            << From::InTray << true << QStringList{} << true << false << false;
        QTest::newRow("shown: nothing") << From::Shown << false << QStringList{} << false << true << false;
        QTest::newRow("minimised to the taskbar: left there")
            << From::UserMinimised << false << QStringList{} << true << true << true;
    }

    void trayGone() {
        QFETCH(From, from);
        QFETCH(bool, trayBack);
        QFETCH(QStringList, log);
        QFETCH(bool, minimisedFlag);
        QFETCH(bool, shown);
        QFETCH(bool, minimised);
        enter(from);
        QWidget* window = Form1->Window();
        WindowLog events(window);
        const int grace = int(TTrayIcon::TrayGoneGrace.count());
        QElapsedTimer gone;
        {
            // The XEmbed tray dies: Qt takes its icon's widget down, here a stand-in under its name.
            QWidget icon;
            icon.setObjectName("QSystemTrayIconSys");
            icon.show();
            settle();
            icon.hide();
            gone.start();
        }
        trayShown = trayBack; // what Qt answers when the grace ends
        if (log.contains("show")) {
            QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
            // Not at once: a panel that its session restarts comes back within the grace.
            QVERIFY2(gone.elapsed() >= grace * 9 / 10, qPrintable(QString::number(gone.elapsed())));
        } else {
            QTest::qWait(4 * grace);
        }
        settle();
        QCOMPARE(events.entries.join(","), log.join(","));
        QCOMPARE(window->isVisible(), shown);
        QCOMPARE(window->isMinimized(), minimised);
        QCOMPARE(Application->Minimized(), minimisedFlag);
        QVERIFY(Form1->TrayIcon1->Visible()); // the icon waits for a tray, as after "Pokaz"
    }

    // The box of a failure in the tray is modal to the main window only: a right click on the
    // icon still opens its menu, and "Pokaz" brings the window back while the box is open.
    void errorBoxLeavesTheTrayMenuUsable() {
        enter(From::InTray);
        QWidget* window = Form1->Window();
        QMenu* menu = Form1->PopupMenu1->Menu();
        // A stand-in for the XEmbed icon's own window, which the offscreen platform cannot make:
        // a top-level widget of the program under Qt's name for it.
        QWidget icon;
        icon.setObjectName("QSystemTrayIconSys");
        icon.setGeometry(1200, 0, 24, 24);
        icon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&icon));
        enum { Waiting, Clicked, Chosen } step = Waiting;
        bool shownUnderBox = false;
        QElapsedTimer clicked;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, &watcher, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            if (step == Waiting) {
                // Through the window system, as a real click comes, where a modal block applies.
                QTest::mouseClick(icon.windowHandle(), Qt::RightButton, {}, QPoint(12, 12));
                step = Clicked;
                clicked.start();
            } else if (step == Clicked && !menu->isVisible() && clicked.elapsed() > 3000) {
                step = Chosen; // no menu: the box is closed and the check below fails
            } else if (step == Clicked && menu->isVisible()) {
                const QPoint item = menu->actionGeometry(Form1->Poka1->Action()).center();
                QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, item);
                step = Chosen;
            } else if (step == Chosen) {
                shownUnderBox = window->isVisible();
                box->done(QMessageBox::Ok);
            }
        });
        watcher.start(20);
        Application->HandleException(std::make_exception_ptr(Exception("Alarm failed")));
        QTRY_VERIFY_WITH_TIMEOUT(step == Chosen && !QApplication::activeModalWidget(), 10000);
        menu->hide();
        QVERIFY2(shownUnderBox, "Pokaz did not reach the program while the box was open");
        QVERIFY(!Application->Minimized());
    }

    // What a StatusNotifierItem host asks for reaches the icon as an activation: only a
    // context request (a host that draws no menu of its own) opens the menu, at the pointer.
    void activations_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("menu");
        QTest::newRow("ContextMenu") << int(QSystemTrayIcon::Context) << true;
        QTest::newRow("Activate: nothing") << int(QSystemTrayIcon::Trigger) << false;
        QTest::newRow("double click: nothing") << int(QSystemTrayIcon::DoubleClick) << false;
        QTest::newRow("SecondaryActivate: nothing") << int(QSystemTrayIcon::MiddleClick) << false;
    }

    void activations() {
        QFETCH(int, reason);
        QFETCH(bool, menu);
        enter(From::InTray);
        QMenu* popup = Form1->PopupMenu1->Menu();
        const QPoint at(300, 200);
        QCursor::setPos(at);
        emit Form1->TrayIcon1->Icon()->activated(QSystemTrayIcon::ActivationReason(reason));
        if (menu) {
            QTRY_VERIFY(popup->isVisible());
            QCOMPARE(popup->pos(), at);
        } else {
            QTest::qWait(1200); // longer than the menu may wait for the application to deactivate
            QVERIFY(!popup->isVisible());
        }
        popup->hide();
        QCOMPARE(Form1->Window()->isVisible(), false);
    }

    void minimisedFlag_data() {
        QTest::addColumn<From>("from");
        QTest::addColumn<Step>("action");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("minimisedFlag");
        QTest::newRow("Minimize") << From::Shown << Step([] { Application->Minimize(); })
                                  << QStringList{"minimise"} << true;
        QTest::newRow("Minimize when set: nothing")
            << From::UserMinimised << Step([] { Application->Minimize(); }) << QStringList{} << true;
        QTest::newRow("Restore when clear: nothing")
            << From::Shown << Step([] { Application->Restore(); }) << QStringList{} << false;
        QTest::newRow("Restore") << From::UserMinimised << Step([] { Application->Restore(); })
                                 << QStringList{"unminimise"} << false;
        QTest::newRow("Restore shows a hidden window")
            << From::InTray << Step([] { Application->Restore(); }) << QStringList{"show"} << false;
        QTest::newRow("Minimize then Restore in one handler: nothing") << From::Shown << Step([] {
            Application->Minimize();
            Application->Restore();
        }) << QStringList{} << false;
        QTest::newRow("minimised by the window manager") << From::Shown << Step([] {
            Form1->Window()->windowHandle()->setWindowStates(Qt::WindowMinimized);
        }) << QStringList{"minimise"} << true;
        QTest::newRow("restored from the taskbar") << From::UserMinimised << Step([] {
            Form1->Window()->windowHandle()->setWindowStates(Qt::WindowNoState);
        }) << QStringList{"unminimise"} << false;
    }

    void minimisedFlag() {
        QFETCH(From, from);
        QFETCH(Step, action);
        QFETCH(QStringList, log);
        QFETCH(bool, minimisedFlag);
        enter(from);
        WindowLog events(Form1->Window());
        action();
        settle();
        QCOMPARE(events.entries.join(","), log.join(","));
        QCOMPARE(Application->Minimized(), minimisedFlag);
        QCOMPARE(Form1->Window()->isMinimized(), minimisedFlag);
    }

    void lookup_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("found"); // objectName of the window found, "" for none
        QTest::newRow("letter case ignored") << "cZASOMIERZAK" << false << "Form1";
        QTest::newRow("hidden window counted") << "Czasomierzak" << true << "Form1";
        QTest::newRow("whole title only") << "Czasomierz" << false << "";
        QTest::newRow("child windows not searched") << "Dziecko" << false << "";
        QTest::newRow("another top-level window") << "Drugie" << true << "Second";
    }

    void lookup() {
        QFETCH(QString, name);
        QFETCH(bool, hidden);
        QFETCH(QString, found);
        enter(From::Shown);
        QWidget second;
        second.setObjectName("Second");
        second.setWindowTitle("Drugie");
        QWidget child(Form1->Window());
        child.setWindowTitle("Dziecko");
        Form1->Window()->setVisible(!hidden);
        QWidget* window = FindWindowA(nullptr, name.toUtf8().constData());
        QCOMPARE(window ? window->objectName() : QString(), found);
    }

    void tooltipIsTheTitleCut_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("as is") << "Czasomierzak"
                               << "Czasomierzak";
        QTest::newRow("127 kept") << QString(127, 'x') << QString(127, 'x');
        QTest::newRow("128 cut") << QString(127, 'x') + "y" << QString(127, 'x');
        QTest::newRow("empty: none") << ""
                                     << "";
    }

    void tooltipIsTheTitleCut() {
        QFETCH(QString, title);
        QFETCH(QString, tooltip);
        const std::string saved = Application->Title;
        Application->Title = title.toStdString();
        TForm1 form(Application); // the title is taken as the component is created
        Application->Title = saved;
        trayShown = false;
        QCOMPARE(form.TrayIcon1->Icon(), nullptr);
        QVERIFY_THROWS_EXCEPTION(EOutOfResources, form.TrayIcon1->SetVisible(true)); // no tray here
        QCOMPARE(form.TrayIcon1->Icon()->toolTip(), tooltip);
    }

    // Last: it leaves the application told to end.
    void wyjscieOnlyTerminates() {
        enter(From::InTray);
        WindowLog events(Form1->Window());
        QVERIFY(!Application->Terminated());
        Form1->Wyjscie1Click(nullptr);
        settle();
        QVERIFY(Application->Terminated());
        QCOMPARE(events.entries, QStringList());
        QCOMPARE(Application->Minimized(), true);
        QVERIFY(Form1->TrayIcon1->Icon()->isVisible());
    }
};

int main(int argc, char* argv[]) {
    testsupport::ScriptedServer sound; // the form's player plays through it: no sound server
    TMediaPlayer::stack() = {sound::openSoundFile, sound.factory()};
    TApplication application(argc, argv);
    TrayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tray_test.moc"
