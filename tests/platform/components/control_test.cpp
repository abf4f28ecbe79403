// SPDX-License-Identifier: GPL-3.0-or-later
// Controls on a bare form, with no application object and no form class: this binary links
// the controls' library alone, so a control that reached for either would not link.
#include "component_classes.h"
#include "controls.h"
#include "exceptions.h"
#include "guard.h"
#include "tcustomform.h"
#include "ttimer.h"

#include <QWidget>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

// What a component needs of its form: a window, a Qt owner and a slot to bind to.
class BareForm final : public QObject, public TCustomForm {
    Q_OBJECT

public:
    BareForm()
        : TCustomForm(nullptr) {}
    const char* ClassName() const override { return "BareForm"; }
    QWidget* Window() const override { return m_window.get(); }
    QObject* QtOwner() override { return this; }

    // As the form's reader makes one: from the class registry, by the class's name.
    template <class T> T* add(const std::string& name) {
        std::unique_ptr<TComponent> made = createComponent(T::StaticClassName, *this);
        auto* typed = dynamic_cast<T*>(made.get());
        if (!typed) return nullptr;
        typed->SetName(name);
        m_components.push_back(std::move(made));
        return typed;
    }

    TNotifyEvent handler() { return TNotifyEvent(this, metaObject()->indexOfMethod("Handle(TObject*)")); }

    std::vector<TObject*> senders;
    bool failing = false;

public slots:
    void Handle(TObject* sender) {
        senders.push_back(sender);
        if (failing) throw Exception("Handler failed");
    }

private:
    std::unique_ptr<QWidget> m_window = std::make_unique<QWidget>();
};

namespace {
std::vector<std::string> reported;

void report(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        reported.emplace_back(e.what());
    }
}
} // namespace

class ControlTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        platform::setExceptionReporter(nullptr);
        reported.clear();
    }

    void buttonCallsItsHandlerAndHandsAFailureToTheReporter() {
        platform::setExceptionReporter(report);
        BareForm form;
        TButton* button = form.add<TButton>("Button");
        QVERIFY(button);
        button->SetEvent("OnClick", form.handler());
        form.Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.Window()));

        QTest::mouseClick(button->Widget(), Qt::LeftButton);
        QCOMPARE(form.senders, std::vector<TObject*>{button});
        form.failing = true;
        QTest::mouseClick(button->Widget(), Qt::LeftButton);
        QCOMPARE(form.senders.size(), std::size_t{2});
        QCOMPARE(reported, std::vector<std::string>{"Handler failed"});
    }

    void timerTicksItsHandler() {
        BareForm form;
        TTimer* timer = form.add<TTimer>("Timer");
        QVERIFY(timer);
        timer->SetInterval(1);
        timer->SetEvent("OnTimer", form.handler());
        QTRY_VERIFY(form.senders.size() >= 3);
        QCOMPARE(form.senders.front(), static_cast<TObject*>(timer));
    }
};

QTEST_MAIN(ControlTest)
#include "control_test.moc"
