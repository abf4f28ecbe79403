// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exceptions.h"
#include "tform.h"

// A small form for the platform tests, read from a description in tests/platform/forms
// (probe.dfm unless told otherwise); its handlers count their calls and fail on request.
class TProbeForm : public TForm {
    Q_OBJECT

public:
    explicit TProbeForm(TComponent* owner, const char* description = ":/forms/probe.dfm")
        : TForm(owner, staticMetaObject, description) {}

    int clicks = 0;
    int ticks = 0;
    bool failing = false;

public slots:
    void ProbeClick(TObject*) {
        ++clicks;
        if (failing) throw Exception("Click failed");
    }
    void ProbeTimer(TObject*) {
        ++ticks;
        if (failing) throw Exception("Tick failed");
    }
};
