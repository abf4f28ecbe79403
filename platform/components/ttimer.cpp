// SPDX-License-Identifier: GPL-3.0-or-later
#include "ttimer.h"

#include "cadence.h"
#include "exceptions.h"
#include "guard.h"
#include "tcustomform.h"

#include <QTimer>

#include <algorithm>

namespace {
// How early a paced timer wakes before what falls due, and how long it sleeps at most:
// the alarm's cadence (cadence.h) sets both.
constexpr int paceLeadMs = core::cadence::wakeLeadMs;
constexpr int paceLongestMs = core::cadence::longestSleepMs;
} // namespace

TTimer::TTimer(TCustomForm& form)
    : TComponent(&form)
    , m_timer(new QTimer(form.QtOwner())) {
    m_timer->setTimerType(Qt::PreciseTimer); // ticks are the clock; don't let them stretch
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
        guarded([this] {
            OnTimer(this);
            pace();
        });
    });
}

TTimer::~TTimer() {
    m_timer->stop();
}

void TTimer::setEnabled(bool on) {
    if (on == m_enabled) return;
    m_enabled = on;
    update();
}

void TTimer::SetInterval(int milliseconds) {
    if (milliseconds == m_interval) return;
    m_interval = milliseconds;
    update();
}

void TTimer::update() {
    m_timer->stop();
    // Created enabled but with nothing to call, it waits for the form to finish reading.
    if (!m_enabled || m_interval <= 0 || !OnTimer) return;
    m_timer->start(m_interval);
    if (m_timer->timerId() <= 0) {
        m_enabled = false;
        throw EOutOfResources("Not enough timers available");
    }
}

void TTimer::pace() {
    if (!Pacer || !m_enabled || !m_timer->isActive()) return;
    const int due = Pacer();
    const int period = std::clamp(due - paceLeadMs, m_interval, std::max(m_interval, paceLongestMs));
    if (period != m_timer->interval()) m_timer->setInterval(period);
}

void TTimer::SetName(const std::string& name) {
    TComponent::SetName(name);
    m_timer->setObjectName(QString::fromStdString(name));
}

void TTimer::SetProperty(const FormProperty& property) {
    if (property.name == "Enabled")
        setEnabled(property.boolean());
    else if (property.name == "Interval")
        SetInterval(property.integer());
    else
        TComponent::SetProperty(property);
}

void TTimer::SetEvent(const std::string& name, const TNotifyEvent& handler) {
    if (name == "OnTimer") {
        OnTimer = handler;
        update();
    } else {
        TComponent::SetEvent(name, handler);
    }
}
