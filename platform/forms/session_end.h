// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QObject;

// The session's end (SIGTERM, SIGHUP) and Ctrl+C (SIGINT), delivered to the event loop as a
// call of `ended`; the signals' default actions come back when the watcher goes.
class SessionEndWatcher {
public:
    SessionEndWatcher(QObject* parent, std::function<void()> ended);
    ~SessionEndWatcher();
    SessionEndWatcher(const SessionEndWatcher&) = delete;
    SessionEndWatcher& operator=(const SessionEndWatcher&) = delete;
};
