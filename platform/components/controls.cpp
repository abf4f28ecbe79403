// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls.h"

#include "guard.h"
#include "scaling.h"
#include "tcustomform.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QtEndian>

// Ties the form's labels and buttons to Qt widgets and keeps their bounds in step. Properties
// arrive one at a time through SetProperty: a derived class takes its own names and hands the rest
// to TControl, which throws on one it does not know. Changes to the bounds end in UpdateBounds,
// which copies the stored numbers to the widget; labels override it to measure their text first.
int TextHeightOf(const QFont& font) {
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.fontTable("OS/2");
    // The two fields read below end at byte 78, so a shorter or absent table falls back to Qt's
    // line height.
    if (os2.size() < 78 || raw.unitsPerEm() <= 0) return QFontMetrics(font).height();
    const double scale = raw.pixelSize() / raw.unitsPerEm();
    const auto ascent = qFromBigEndian<quint16>(os2.constData() + 74);  // usWinAscent
    const auto descent = qFromBigEndian<quint16>(os2.constData() + 76); // usWinDescent
    // Rounding each part matters: at 16 pixels and 2048 units per em, 1854 and 434 give 14 + 3 =
    // 17, while their sum rounded once would give 18.
    return qRound(ascent * scale) + qRound(descent * scale);
}

TControl::TControl(TCustomForm& form, QWidget* widget)
    : TComponent(&form)
    , m_form(form)
    , m_widget(widget) {}

void TControl::SetName(const std::string& name) {
    TComponent::SetName(name);
    if (m_widget) m_widget->setObjectName(QString::fromStdString(name));
}

void TControl::SetProperty(const FormProperty& property) {
    const std::string& name = property.name;
    if (name == "Left")
        Left = property.integer();
    else if (name == "Top")
        Top = property.integer();
    else if (name == "Width")
        Width = property.integer();
    else if (name == "Height")
        Height = property.integer();
    else if (name == "TabOrder")
        TabOrder = property.integer();
    else if (name == "Enabled")
        enable(property.boolean());
    else if (name == "Visible") {
        // The flag is stored even without a widget, as for the media player, so Visible() still
        // answers.
        m_visible = property.boolean();
        if (m_widget) m_widget->setVisible(m_visible);
    } else
        unknownProperty(name);
    // Runs after every property, so the order in which the description gives the bounds does not
    // matter.
    UpdateBounds();
}

void TControl::enable(bool on) {
    m_enabled = on;
    if (!m_widget) return;
    // A control that loses its focus by being disabled hands it to the form, not to the next
    // control: Qt would move it on to "Do Traya" after Start, where the next Space would press it.
    // (The window's focus widget, not the application's: also while the window is not active.)
    const QWidget* focused = m_widget->window()->focusWidget();
    // Must come before setEnabled(false), which would let Qt move the focus itself. The ancestor
    // test covers a composite widget whose inner child holds the focus, such as the spin box's
    // line edit.
    if (!on && focused && (focused == m_widget || m_widget->isAncestorOf(focused)))
        m_form.Window()->setFocus(Qt::OtherFocusReason);
    m_widget->setEnabled(on);
}

// Scales the current numbers in place, so a second call compounds with the first and its rounding.
void TControl::ScaleBy(int numerator, int denominator) {
    Left = platform::scaleBy(Left, numerator, denominator);
    Top = platform::scaleBy(Top, numerator, denominator);
    Width = platform::scaleBy(Width, numerator, denominator);
    Height = platform::scaleBy(Height, numerator, denominator);
    UpdateBounds();
}

void TControl::UpdateBounds() {
    if (m_widget) m_widget->setGeometry(Left, Top, Width, Height);
}

TLabel::TLabel(TCustomForm& form)
    : TControl(form, new QLabel(form.Window()))
    , m_label(static_cast<QLabel*>(Widget())) {
    // Without this, a caption that looks like markup would be rendered as rich text.
    m_label->setTextFormat(Qt::PlainText);
}

void TLabel::setCaption(const std::string& text) {
    m_label->setText(QString::fromStdString(text));
    UpdateBounds();
}

void TLabel::SetProperty(const FormProperty& property) {
    if (property.name == "Caption")
        setCaption(property.string());
    else if (property.name == "FocusControl")
        m_focusControl = property.identifier();
    else {
        // Kept apart because the base call ends in UpdateBounds, which overwrites Width with the
        // measured text width.
        if (property.name == "Width") DesignWidth = property.integer();
        TControl::SetProperty(property);
    }
}

int TLabel::TextWidth() const {
    return m_label->fontMetrics().horizontalAdvance(m_label->text());
}

// component() throws if the named control is missing or is not a TControl.
void TLabel::Loaded() {
    // The control it names may come later in the description, so it is looked up here.
    if (!m_focusControl.empty()) m_label->setBuddy(m_form.component<TControl>(m_focusControl)->Widget());
}

// Only the position is scaled; the size is measured again from the current font, so a font change
// has to be followed by FontChanged().
void TLabel::ScaleBy(int numerator, int denominator) {
    Left = platform::scaleBy(Left, numerator, denominator);
    Top = platform::scaleBy(Top, numerator, denominator);
    UpdateBounds();
}

void TLabel::UpdateBounds() {
    Width = TextWidth();
    Height = TextHeightOf(m_label->font());
    TControl::UpdateBounds();
}

TButton::TButton(TCustomForm& form)
    : TControl(form, new QPushButton(form.Window()))
    , m_button(static_cast<QPushButton*>(Widget())) {
    m_button->setAutoDefault(true); // Enter presses the focused button, as Space does
    // OnClick is read at the time of the click, so a handler bound later by SetEvent still works,
    // and an unbound one does nothing.
    QObject::connect(m_button, &QPushButton::clicked, m_button,
                     [this] { guarded([this] { OnClick(this); }); });
}

void TButton::SetProperty(const FormProperty& property) {
    if (property.name == "Caption")
        m_button->setText(QString::fromStdString(property.string()));
    else
        TControl::SetProperty(property);
}

void TButton::SetEvent(const std::string& name, const TNotifyEvent& handler) {
    if (name == "OnClick")
        OnClick = handler;
    else
        TControl::SetEvent(name, handler);
}
