// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

// A form is a titled top-level window: assistive technologies should meet it as a frame,
// where a plain QWidget would show as a filler.
class FormWindow final : public QWidget {
    Q_OBJECT

public:
    FormWindow();
};
