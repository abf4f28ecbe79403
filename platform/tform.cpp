// SPDX-License-Identifier: GPL-3.0-or-later
#include "tform.h"

#include "app_rules.h"
#include "controls.h"
#include "media_player_control.h"
#include "tapplication.h"
#include "tcspinedit.h"
#include "tray.h"
#include "ttimer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// A form is a titled top-level window: assistive technologies should meet it as a
// frame, where a plain QWidget would show as a filler.
class FormWindow final : public QWidget {
    Q_OBJECT
};

// Qt asks with the object's class name, which is FormWindow only because that class has its own
// Q_OBJECT. Null for other names lets Qt go on to its other factories.
QAccessibleInterface* formAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String("FormWindow")) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

// Gives every component class a creator of the same signature, so that the table below can hold
// plain function pointers.
template <class T> std::unique_ptr<TComponent> make(TForm& form) {
    return std::make_unique<T>(form);
}

// The classes a form description may name.
struct ComponentClass {
    const char* name;
    std::unique_ptr<TComponent> (*create)(TForm&);
};
constexpr ComponentClass componentClasses[] = {
    {"TLabel", make<TLabel>},         {"TButton", make<TButton>},
    {"TCSpinEdit", make<TCSpinEdit>}, {"TTimer", make<TTimer>},
    {"TTrayIcon", make<TTrayIcon>},   {"TPopupMenu", make<TPopupMenu>},
    {"TMenuItem", make<TMenuItem>},   {"TMediaPlayer", make<MediaPlayerControl>},
};

// The result is a view into the caller's text, so it lives no longer than that text. Dropping '\r'
// lets files with CRLF line ends read the same; a line of blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A face that fontconfig does not know may still ship as a file, as Tahoma does with
// Debian's fonts-wine; it is registered for this process only, once.
QString fontFamily(const std::string& name) {
    // Remembers the last name only. That is enough for the narrowing loop in fitFallbackFace,
    // which calls applyFont again and again with one face and would otherwise register the font
    // file each time.
    static std::string lastName;
    static QString lastFamily;
    if (name == lastName) return lastFamily;
    QString family = QString::fromStdString(name);
    const QString file = "/usr/share/wine/fonts/" + family.toLower() + ".ttf";
    if (QFileInfo::exists(file)) {
        // A file that cannot be loaded gives an empty list, and the name asked for is kept.
        const QStringList loaded =
            QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(file));
        if (!loaded.isEmpty()) family = loaded.first();
    }
    lastName = name;
    lastFamily = family;
    return family;
}

} // namespace

// Reads the small text format of our form descriptions:
//   object Name: TClass / Property = value / end, nested for owned items,
// where a value is an integer, a 'quoted string' ('' for a quote) or a name.
class FormReader {
public:
    // Keeps only a view of `text` and references to the others: the byte array must outlive the
    // reader.
    FormReader(TForm& form, const QMetaObject& formClass, const QByteArray& text)
        : m_form(form)
        , m_class(formClass)
        , m_text(text.constData(), static_cast<std::size_t>(text.size())) {}

    void read() {
        const auto [name, className] = objectHeader(nextLine());
        if (className != m_class.className()) fail("describes " + className + ", not " + m_class.className());
        m_form.SetName(name);
        readBody(m_form);
        if (more()) fail("text after the form's end");
    }

private:
    // Reads up to the "end" that closes this owner. Nested objects come back here through
    // readObject and use up their own "end", so the depth of the recursion is the depth of the
    // nesting.
    void readBody(TComponent& owner) {
        for (std::string_view line = nextLine(); line != "end"; line = nextLine()) {
            // The order of the tests matters: an object line need not contain '=', and would fail
            // in property(). After that, any name beginning with "On" is taken as an event.
            if (line.substr(0, 7) == "object ")
                readObject(owner, objectHeader(line));
            else if (FormProperty p = property(line); p.name.substr(0, 2) == "On")
                owner.SetEvent(p.name, handler(owner, p));
            else
                owner.SetProperty(p);
        }
    }

    void readObject(TComponent& owner, const std::pair<std::string, std::string>& header) {
        const auto& [name, className] = header;
        const auto cls = std::find_if(std::begin(componentClasses), std::end(componentClasses),
                                      [&](const ComponentClass& c) { return className == c.name; });
        if (cls == std::end(componentClasses)) fail("unknown class " + className + " of " + name);
        // Names are unique in the whole form, not just within one owner, because nested components
        // go into the same flat list.
        if (m_form.FindComponent(name)) fail("a second component named " + name);
        // The form owns the component from here on, even if its body fails to read. The reference
        // is to the component itself, not to its place in the list, so it stays good while nested
        // ones are appended; a parent thus comes before its children.
        TComponent& component = *m_form.m_components.emplace_back(cls->create(m_form));
        // Named before it is inserted or its body is read, since the errors raised there quote the
        // name.
        component.SetName(name);
        // Only a component nested in another is handed to its owner; the default InsertComponent
        // refuses it.
        if (&owner != &m_form) owner.InsertComponent(component);
        readBody(component);
    }

    // Handlers are slots of the form's class, whichever component raises the event. The signature
    // must match exactly: a slot taking anything but one TObject* is not found, and reading fails
    // here rather than when the event fires.
    TNotifyEvent handler(const TComponent& component, const FormProperty& p) {
        const std::string signature = p.identifier() + "(TObject*)";
        const int index = m_class.indexOfSlot(signature.c_str());
        if (index < 0)
            fail(std::string(m_class.className()) + " has no handler " + p.identifier() + " for " +
                 component.Name() + "." + p.name);
        return TNotifyEvent(&m_form, index);
    }

    std::pair<std::string, std::string> objectHeader(std::string_view line) {
        const auto colon = line.find(':');
        if (line.substr(0, 7) != "object " || colon == std::string_view::npos)
            fail("expected \"object Name: TClass\"");
        // In "object Label1: TLabel" the colon is at 13, so the name is the 6 characters from 7.
        // The prefix holds no colon, so the length cannot go negative.
        return {std::string(trim(line.substr(7, colon - 7))), std::string(trim(line.substr(colon + 1)))};
    }

    FormProperty property(std::string_view line) {
        // The first '=' divides the line, so a quoted value may contain more of them.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) fail("expected \"Property = value\"");
        FormProperty p;
        p.name = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (p.name.empty() || value.empty()) fail("expected \"Property = value\"");
        if (value.front() == '\'') {
            p.kind = FormProperty::Kind::String;
            for (std::size_t i = 1;; ++i) {
                // Tested before value[i] is read; a string that is never closed ends here.
                if (i >= value.size()) fail("unterminated string");
                // A quote closes the string unless another follows it. In 'It''s' the quote at 3
                // is followed by one at 4, so the loop steps to 4 and adds a single quote; the one
                // at 6 is last and closes. The value '' gives an empty text.
                if (value[i] == '\'' && (i + 1 == value.size() || value[i + 1] != '\'')) {
                    if (i + 1 != value.size()) fail("text after a string");
                    break;
                }
                if (value[i] == '\'') ++i;
                p.text += value[i];
            }
        } else if (value.front() == '-' || (value.front() >= '0' && value.front() <= '9')) {
            p.kind = FormProperty::Kind::Integer;
            bool ok = false;
            // The whole value must be a number, so "12px" fails. Whether it fits an int is checked
            // later, by FormProperty::integer().
            p.number = QByteArray(value.data(), static_cast<qsizetype>(value.size())).toLongLong(&ok);
            if (!ok) fail("bad number " + std::string(value));
        } else {
            p.kind = FormProperty::Kind::Identifier;
            if (!std::all_of(value.begin(), value.end(), isNameChar)) fail("bad value " + std::string(value));
            p.text = value;
        }
        return p;
    }

    // Skips blank lines and tells whether a line with text is left, without consuming that line.
    bool more() {
        while (m_pos < m_text.size() && trim(peekLine()).empty())
            advance();
        return m_pos < m_text.size();
    }

    std::string_view nextLine() {
        if (!more()) fail("unexpected end");
        const std::string_view line = trim(peekLine());
        advance();
        return line;
    }

    std::string_view peekLine() const {
        const auto end = m_text.find('\n', m_pos);
        return m_text.substr(m_pos, end == std::string_view::npos ? std::string_view::npos : end - m_pos);
    }

    // Steps over the line and its newline. A last line without a newline leaves m_pos one past the
    // end (text "end": 0 + 3 + 1 = 4, size 3), so the end is tested with < and peekLine() must not
    // be called after it.
    void advance() {
        m_pos += peekLine().size() + 1;
        ++m_lineNumber;
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw Exception("Form description of " + std::string(m_class.className()) + ", line " +
                        std::to_string(m_lineNumber) + ": " + what);
    }

    TForm& m_form;
    const QMetaObject& m_class;
    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_lineNumber = 0;
};

// The class is passed in because the derived form does not exist yet while this runs: metaObject()
// would answer for TForm, without the handlers' slots.
TForm::TForm(TComponent* owner, const QMetaObject& formClass, const char* description)
    : TComponent(owner)
    , m_className(formClass.className())
    , m_window(std::make_unique<FormWindow>()) {
    // A static, so the factory is installed once, by the first form, however many are made.
    static const bool accessibleAsFrame = (QAccessible::installFactory(formAccessible), true);
    (void)accessibleAsFrame;
    m_window->installEventFilter(this);
    // Without a path the description is the resource named after the class in capitals: TMainForm
    // reads ":/TMAINFORM".
    QFile file(description ? QString::fromUtf8(description)
                           : ":/" + QString::fromStdString(m_className).toUpper());
    if (!file.open(QIODevice::ReadOnly)) throw Exception("No form description for " + m_className);
    // The temporary from readAll() lives until the end of this statement, and read() is done by
    // then. Keeping the reader for later would leave its view dangling.
    FormReader(*this, formClass, file.readAll()).read();
    finishReading();
}

TForm::~TForm() {
    // The members are destroyed after this body. With the filter gone, events the window sends
    // while it is destroyed no longer reach eventFilter.
    m_window->removeEventFilter(this);
}

// Case matters, the form itself is not searched, and an unknown name gives null. The form keeps
// ownership of what is returned.
TComponent* TForm::FindComponent(const std::string& name) const {
    for (const auto& component : m_components) {
        if (component->Name() == name) return component.get();
    }
    return nullptr;
}

// Follows the order finishReading() made, and does nothing when no control can take the focus.
void TForm::FocusFirstControl() {
    for (TControl* control : m_tabOrder) {
        if (control->Visible && control->Enabled) {
            control->Widget()->setFocus();
            return;
        }
    }
}

void TForm::SetName(const std::string& name) {
    TComponent::SetName(name);
    setObjectName(QString::fromStdString(name));
    m_window->setObjectName(QString::fromStdString(name));
}

std::string TForm::Caption() const {
    return m_window->windowTitle().toStdString();
}

// Properties are applied in the order of the description. A value of the wrong kind raises from
// the accessor; a right kind with an unsupported value, such as another Color, falls through to
// TComponent::SetProperty and is refused there as unknown.
void TForm::SetProperty(const FormProperty& p) {
    const std::string& name = p.name;
    if (name == "Caption")
        m_window->setWindowTitle(QString::fromStdString(p.string()));
    else if (name == "ClientWidth")
        m_window->resize(ClientWidth = p.integer(), m_window->height());
    else if (name == "ClientHeight")
        m_window->resize(m_window->width(), ClientHeight = p.integer());
    else if (name == "Color" && p.identifier() == "clBtnFace") {
        m_window->setBackgroundRole(QPalette::Button);
        m_window->setAutoFillBackground(true);
    } else if (name == "Font.Name") {
        // Font.Name and Font.Height each apply the font with the other's current value, so their
        // order does not change the result.
        FontName = p.string();
        applyFont(FontHeight);
    } else if (name == "Font.Height")
        applyFont(p.integer());
    else if ((name == "Font.Charset" && p.identifier() == "DEFAULT_CHARSET") ||
             (name == "Font.Color" && p.identifier() == "clWindowText"))
        return; // the desktop's defaults
    else if (name == "OldCreateOrder")
        OldCreateOrder = p.boolean();
    else if (name == "PixelsPerInch")
        PixelsPerInch = p.integer();
    else if (name == "TextHeight")
        TextHeight = p.integer();
    else
        TComponent::SetProperty(p); // Left and Top: the window manager places the window
}

void TForm::applyFont(int height) {
    FontHeight = height;
    QFont font(fontFamily(FontName));
    // A negative height is the characters' pixel height, without the line's leading.
    if (height != 0) font.setPixelSize(std::abs(height));
    // The font is built anew on each call, so the narrowing has to be set again; that is how it
    // outlasts the later change of height for the screen.
    if (m_fontStretch != 100) font.setStretch(m_fontStretch);
    m_window->setFont(font);
}

// The layout holds for the face it was made with. Where that face is missing, fontconfig's
// substitute is mostly wider, and labels, which take their text's width, would run into
// their neighbours: the substitute is narrowed until no label's caption is wider than the
// description measured it.
void TForm::fitFallbackFace() {
    // QFontInfo tells the face really in use, where the QFont itself would only repeat the one
    // asked for.
    const QString family = QFontInfo(m_window->font()).family();
    if (family.compare(fontFamily(FontName), Qt::CaseInsensitive) == 0) return;
    std::vector<TLabel*> labels;
    for (const auto& component : m_components) {
        auto* label = dynamic_cast<TLabel*>(component.get());
        // Labels without a measured width have nothing to be held to, and an empty caption would
        // divide by zero below.
        if (label && label->DesignWidth > 0 && label->TextWidth() > 0) labels.push_back(label);
    }
    // Measures afresh on each call, so it judges the font last applied.
    const auto tooWide = [&] {
        return std::any_of(labels.begin(), labels.end(),
                           [](const TLabel* label) { return label->TextWidth() > label->DesignWidth; });
    };
    if (!tooWide()) return;
    int stretch = 100;
    // The label that overruns most decides. With 60 described and 68 measured, 100 * 60 / 68 gives
    // 88; another at 45 and 50 gives 90, and 88 is kept.
    for (const TLabel* label : labels)
        stretch = std::min(stretch, 100 * label->DesignWidth / label->TextWidth());
    // Narrower than this is no longer readable: then the labels keep the width they need.
    constexpr int narrowest = 70;
    m_fontStretch = std::max(stretch, narrowest);
    applyFont(FontHeight);
    // Text widths need not shrink in exact proportion to the stretch, so the estimate is corrected
    // one percent at a time. The lower bound ends the loop after 30 steps at most.
    while (tooWide() && m_fontStretch > narrowest) {
        --m_fontStretch;
        applyFont(FontHeight);
    }
    // Told once, when the stretch is final, and also when some captions are still too wide.
    for (TLabel* label : labels)
        label->FontChanged();
}

void TForm::finishReading() {
    for (const auto& component : m_components) {
        auto* control = dynamic_cast<TControl*>(component.get());
        // A negative TabOrder keeps a control out of the tab order, and so out of
        // FocusFirstControl too.
        if (control && control->Widget() && control->TabOrder >= 0) m_tabOrder.push_back(control);
    }
    // Stable, so controls with the same TabOrder keep the order of the description.
    std::stable_sort(m_tabOrder.begin(), m_tabOrder.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
    for (std::size_t i = 1; i < m_tabOrder.size(); ++i)
        QWidget::setTabOrder(m_tabOrder[i - 1]->Widget(), m_tabOrder[i]->Widget());
    // Must come before the scaling: the labels' described widths can be compared with their text
    // only at the described font height.
    fitFallbackFace();

    // Laid out at PixelsPerInch: elsewhere the font follows the screen, and every
    // place and size follows the font's new text height.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the described value stands, and nothing is scaled.
    const int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : PixelsPerInch;
    if (dpi != PixelsPerInch) {
        applyFont(platform::scaledFontHeight(FontHeight, dpi, PixelsPerInch));
        // Measured after the new font is applied. Sizes go by the ratio of text heights, not of
        // dpi: with 13 described and 16 measured the ratio is 16/13, whatever the dpi.
        const int textHeight = TextHeightOf(m_window->font());
        ClientWidth = platform::scaleBy(ClientWidth, textHeight, TextHeight);
        ClientHeight = platform::scaleBy(ClientHeight, textHeight, TextHeight);
        for (const auto& component : m_components) {
            if (auto* control = dynamic_cast<TControl*>(component.get()))
                control->ScaleBy(textHeight, TextHeight);
        }
        // Changed only now, because the scaling above still needs the old values. From here on
        // both describe the layout as it stands.
        PixelsPerInch = dpi;
        TextHeight = textHeight;
    }
    m_window->resize(ClientWidth, ClientHeight);

    // Last, when names, events, fonts and sizes are settled. The form goes first, then the
    // components in the order they were created, so an owner before those nested in it.
    Loaded();
    for (const auto& component : m_components)
        component->Loaded();
}

bool TForm::eventFilter(QObject* watched, QEvent* event) {
    // Application must exist while a window can still receive events; ~TApplication therefore
    // clears its forms before it resets the pointer. The test also ensures that
    // MainFormStateChanged finds a main form.
    if (watched == m_window.get() && Application->MainForm() == this) {
        if (event->type() == QEvent::Close)
            guarded([] { Application->Terminate(); });
        else if (event->type() == QEvent::WindowStateChange)
            Application->MainFormStateChanged();
    }
    // The base class returns false, so the filter only watches: the window still handles the event
    // itself.
    return QObject::eventFilter(watched, event);
}

#include "tform.moc"
