// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcspinedit.h"

#include "guard.h"
#include "spin_value.h"
#include "tcustomform.h"

#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QLineEdit>

#include <limits>

// QSpinBox formats and parses through int with locale grouping and mis-reads
// -2147483648, so the field keeps its text itself and only borrows the frame,
// the buttons and the key handling of QAbstractSpinBox.
class SpinBox : public QAbstractSpinBox {
    Q_OBJECT
    // For assistive technologies: reading must not change the text; their Increase and
    // Decrease step by Increment through the value, and wrap around as the arrow keys do.
    Q_PROPERTY(qlonglong value READ peekValue WRITE pokeValue)
    Q_PROPERTY(int stepSize READ increment)
    Q_PROPERTY(int minimum READ minimum CONSTANT)
    Q_PROPERTY(int maximum READ maximum CONSTANT)

public:
    SpinBox(QWidget* parent, TCSpinEdit& owner)
        : QAbstractSpinBox(parent)
        , m_owner(owner) {
        // An assistive technology writes into the line edit past the disabled state:
        // a locked field puts its own text back.
        connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
            if (!isEnabled() && lineEdit()->text() != m_lockedText) lineEdit()->setText(m_lockedText);
        });
    }

    qlonglong peekValue() const { return platform::parseSpinValue(text().toStdString()).value_or(0); }
    void pokeValue(qlonglong value) {
        if (isEnabled()) m_owner.SetValue(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    }
    int increment() const { return m_owner.Increment; }
    static int minimum() { return std::numeric_limits<std::int32_t>::min(); }
    static int maximum() { return std::numeric_limits<std::int32_t>::max(); }

    void setText(const QString& text) {
        m_lockedText = text;
        lineEdit()->setText(text);
    }

    void stepBy(int steps) override {
        // Two's complement wrap-around, as the field's arithmetic has no range check.
        guarded([&] {
            const auto step =
                static_cast<std::uint32_t>(steps) * static_cast<std::uint32_t>(m_owner.Increment);
            m_owner.SetValue(static_cast<std::int32_t>(static_cast<std::uint32_t>(m_owner.Value()) + step));
        });
    }

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

    void keyPressEvent(QKeyEvent* event) override {
        // Only the Up and Down keys step; pages are not the field's business.
        if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)
            event->ignore();
        else
            QAbstractSpinBox::keyPressEvent(event);
    }

    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

    void changeEvent(QEvent* event) override {
        QAbstractSpinBox::changeEvent(event);
        if (event->type() == QEvent::EnabledChange && !isEnabled()) m_lockedText = lineEdit()->text();
    }

    void focusOutEvent(QFocusEvent* event) override {
        QAbstractSpinBox::focusOutEvent(event);
        guarded([this] { m_owner.Value(); }); // a text that is no number becomes "0" as the focus leaves
    }

private:
    TCSpinEdit& m_owner;
    QString m_lockedText; // what a disabled field shows
};

TCSpinEdit::TCSpinEdit(TCustomForm& form)
    : TControl(form, new SpinBox(form.Window(), *this))
    , m_box(static_cast<SpinBox*>(Widget())) {}

std::int32_t TCSpinEdit::Value() {
    const auto number = platform::parseSpinValue(Text());
    if (!number) SetText("0");
    return number.value_or(0);
}

void TCSpinEdit::SetValue(std::int32_t value) {
    SetText(std::to_string(value));
}

std::string TCSpinEdit::Text() const {
    return m_box->text().toStdString();
}

void TCSpinEdit::SetText(const std::string& text) {
    m_box->setText(QString::fromStdString(text));
}

void TCSpinEdit::SetProperty(const FormProperty& property) {
    if (property.name == "Value")
        SetValue(property.integer());
    else if (property.name == "Increment")
        Increment = property.integer();
    else
        TControl::SetProperty(property);
}

#include "tcspinedit.moc"
