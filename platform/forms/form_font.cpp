// SPDX-License-Identifier: GPL-3.0-or-later
#include "form_font.h"

#include "controls.h"

#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace {

// Where Debian's fonts-wine puts Tahoma, the face the window is laid out for, without
// registering it with fontconfig.
const QString faceFolder = QStringLiteral("/usr/share/wine/fonts/");

// A face that fontconfig does not know may still ship as a file in faceFolder; it is
// registered for this process only, once.
QString fontFamily(const std::string& name) {
    static std::string lastName;
    static QString lastFamily;
    if (name == lastName) return lastFamily;
    QString family = QString::fromStdString(name);
    const QString file = faceFolder + family.toLower() + ".ttf";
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

namespace platform {

QFont formFont(const std::string& face, int height, int stretch) {
    QFont font(fontFamily(face));
    if (height != 0) font.setPixelSize(std::abs(height));
    if (stretch != 100) font.setStretch(stretch);
    return font;
}

int narrowSubstitute(const QWidget& window, const std::string& face, const std::vector<TLabel*>& labels,
                     const std::function<void(int stretch)>& narrow) {
    const QString family = QFontInfo(window.font()).family();
    if (family.compare(fontFamily(face), Qt::CaseInsensitive) == 0) return 100;
    std::vector<TLabel*> measured;
    std::copy_if(labels.begin(), labels.end(), std::back_inserter(measured),
                 [](const TLabel* label) { return label->DesignWidth > 0 && label->TextWidth() > 0; });
    const auto tooWide = [&] {
        return std::any_of(measured.begin(), measured.end(),
                           [](const TLabel* label) { return label->TextWidth() > label->DesignWidth; });
    };
    if (!tooWide()) return 100;
    int stretch = 100;
    for (const TLabel* label : measured)
        stretch = std::min(stretch, 100 * label->DesignWidth / label->TextWidth());
    // Narrower than this is no longer readable: then the labels keep the width they need.
    constexpr int narrowest = 70;
    stretch = std::max(stretch, narrowest);
    narrow(stretch);
    while (tooWide() && stretch > narrowest)
        narrow(--stretch);
    for (TLabel* label : measured)
        label->FontChanged();
    return stretch;
}

} // namespace platform
