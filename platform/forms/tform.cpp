// SPDX-License-Identifier: GPL-3.0-or-later
#include "tform.h"

#include "component_classes.h"
#include "controls.h"
#include "form_description.h"
#include "scaling.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <variant>

namespace {

// A form is a titled top-level window: assistive technologies should meet it as a
// frame, where a plain QWidget would show as a filler.
class FormWindow final : public QWidget {
    Q_OBJECT
};

QAccessibleInterface* formAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String(FormWindow::staticMetaObject.className())) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

// A face that fontconfig does not know may still ship as a file, as Tahoma does with
// Debian's fonts-wine; it is registered for this process only, once.
QString fontFamily(const std::string& name) {
    static std::string lastName;
    static QString lastFamily;
    if (name == lastName) return lastFamily;
    QString family = QString::fromStdString(name);
    const QString file = "/usr/share/wine/fonts/" + family.toLower() + ".ttf";
    if (QFileInfo::exists(file)) {
        const QStringList loaded =
            QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(file));
        if (!loaded.isEmpty()) family = loaded.first();
    }
    lastName = name;
    lastFamily = family;
    return family;
}

} // namespace

// Builds the form from its parsed description: creates each component by its class
// name and binds events to the slots of the form's class by name.
class FormBuilder {
public:
    FormBuilder(TForm& form, const QMetaObject& formClass)
        : m_form(form)
        , m_class(formClass) {}

    void build(const QByteArray& text) {
        auto parsed = platform::parseFormDescription(
            std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        if (const auto* error = std::get_if<FormSyntaxError>(&parsed)) fail(error->line, error->cause);
        const FormObject& root = std::get<FormObject>(parsed);
        if (root.className != m_class.className())
            fail(root.line, "describes " + root.className + ", not " + m_class.className());
        m_form.SetName(root.name);
        buildBody(m_form, root);
    }

private:
    void buildBody(TComponent& owner, const FormObject& object) {
        for (const FormProperty& p : object.properties) {
            if (p.name.substr(0, 2) == "On")
                owner.SetEvent(p.name, handler(owner, p));
            else
                owner.SetProperty(p);
        }
        for (const FormObject& child : object.children) {
            std::unique_ptr<TComponent> created = createComponent(child.className, m_form);
            if (!created) fail(child.line, "unknown class " + child.className + " of " + child.name);
            TComponent& component = *m_form.m_components.emplace_back(std::move(created));
            component.SetName(child.name);
            if (&owner != &m_form) owner.InsertComponent(component);
            buildBody(component, child);
        }
    }

    TNotifyEvent handler(const TComponent& component, const FormProperty& p) {
        const std::string signature = p.identifier() + "(TObject*)";
        const int index = m_class.indexOfSlot(signature.c_str());
        if (index < 0)
            fail(p.line, std::string(m_class.className()) + " has no handler " + p.identifier() + " for " +
                             component.Name() + "." + p.name);
        return TNotifyEvent(&m_form, index);
    }

    [[noreturn]] void fail(int line, const std::string& what) const {
        throw Exception("Form description of " + std::string(m_class.className()) + ", line " +
                        std::to_string(line) + ": " + what);
    }

    TForm& m_form;
    const QMetaObject& m_class;
};

TForm::TForm(TComponent* owner, const QMetaObject& formClass, const char* description)
    : TCustomForm(owner)
    , m_className(formClass.className())
    , m_window(std::make_unique<FormWindow>()) {
    static const bool accessibleAsFrame = (QAccessible::installFactory(formAccessible), true);
    (void)accessibleAsFrame;
    QFile file(description ? QString::fromUtf8(description)
                           : ":/" + QString::fromStdString(m_className).toUpper());
    if (!file.open(QIODevice::ReadOnly)) throw Exception("No form description for " + m_className);
    FormBuilder(*this, formClass).build(file.readAll());
    finishReading();
}

TForm::~TForm() = default;

void TForm::FocusFirstControl() {
    for (TControl* control : m_tabOrder) {
        if (control->Visible() && control->Enabled()) {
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

void TForm::SetProperty(const FormProperty& p) {
    const std::string& name = p.name;
    if (name == "Caption")
        m_window->setWindowTitle(QString::fromStdString(Caption = p.string()));
    else if (name == "ClientWidth")
        m_window->resize(ClientWidth = p.integer(), m_window->height());
    else if (name == "ClientHeight")
        m_window->resize(m_window->width(), ClientHeight = p.integer());
    else if (name == "Color" && p.identifier() == "clBtnFace") {
        m_window->setBackgroundRole(QPalette::Button);
        m_window->setAutoFillBackground(true);
    } else if (name == "Font.Name") {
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
    if (m_fontStretch != 100) font.setStretch(m_fontStretch);
    m_window->setFont(font);
}

// The layout holds for the face it was made with. Where that face is missing, fontconfig's
// substitute is mostly wider, and labels, which take their text's width, would run into
// their neighbours: the substitute is narrowed until no label's caption is wider than the
// description measured it.
void TForm::fitFallbackFace() {
    const QString family = QFontInfo(m_window->font()).family();
    if (family.compare(fontFamily(FontName), Qt::CaseInsensitive) == 0) return;
    std::vector<TLabel*> labels;
    for (const auto& component : m_components) {
        auto* label = dynamic_cast<TLabel*>(component.get());
        if (label && label->DesignWidth > 0 && label->TextWidth() > 0) labels.push_back(label);
    }
    const auto tooWide = [&] {
        return std::any_of(labels.begin(), labels.end(),
                           [](const TLabel* label) { return label->TextWidth() > label->DesignWidth; });
    };
    if (!tooWide()) return;
    int stretch = 100;
    for (const TLabel* label : labels)
        stretch = std::min(stretch, 100 * label->DesignWidth / label->TextWidth());
    // Narrower than this is no longer readable: then the labels keep the width they need.
    constexpr int narrowest = 70;
    m_fontStretch = std::max(stretch, narrowest);
    applyFont(FontHeight);
    while (tooWide() && m_fontStretch > narrowest) {
        --m_fontStretch;
        applyFont(FontHeight);
    }
    for (TLabel* label : labels)
        label->FontChanged();
}

void TForm::finishReading() {
    for (const auto& component : m_components) {
        auto* control = dynamic_cast<TControl*>(component.get());
        if (control && control->Widget() && control->TabOrder >= 0) m_tabOrder.push_back(control);
    }
    std::stable_sort(m_tabOrder.begin(), m_tabOrder.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
    for (std::size_t i = 1; i < m_tabOrder.size(); ++i)
        QWidget::setTabOrder(m_tabOrder[i - 1]->Widget(), m_tabOrder[i]->Widget());
    fitFallbackFace();

    // Laid out at PixelsPerInch: elsewhere the font follows the screen, and every
    // place and size follows the font's new text height.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : PixelsPerInch;
    if (dpi != PixelsPerInch) {
        applyFont(platform::scaledFontHeight(FontHeight, dpi, PixelsPerInch));
        const int textHeight = TextHeightOf(m_window->font());
        ClientWidth = platform::scaleBy(ClientWidth, textHeight, TextHeight);
        ClientHeight = platform::scaleBy(ClientHeight, textHeight, TextHeight);
        for (const auto& component : m_components) {
            if (auto* control = dynamic_cast<TControl*>(component.get()))
                control->ScaleBy(textHeight, TextHeight);
        }
        PixelsPerInch = dpi;
        TextHeight = textHeight;
    }
    m_window->resize(ClientWidth, ClientHeight);

    Loaded();
    for (const auto& component : m_components)
        component->Loaded();
}

#include "tform.moc"
