// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's description, built once with the face it was laid out for and once
// with a face that is not installed, so that fontconfig substitutes its default (as it
// does for Tahoma without fonts-wine): in both, every text fits its control and no two
// controls overlap. The form class here has the real one's name and handlers, none of
// its behaviour: only the layout is under test.
#include "controls.h"
#include "core_port.h"
#include "media_player_control.h"
#include "scripted_output.h"
#include "sound_file.h"
#include "tapplication.h"
#include "tform.h"

#include <QAbstractSpinBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

class TForm1 : public TForm {
    Q_OBJECT

public:
    TForm1(TComponent* owner, const char* description)
        : TForm(owner, staticMetaObject, description) {}

public slots:
    void Button1Click(TObject*) {}
    void T_StartTimer(TObject*) {}
    void Button2Click(TObject*) {}
    void T_DzwiekTimer(TObject*) {}
    void Button3Click(TObject*) {}
    void Poka1Click(TObject*) {}
    void Wyjscie1Click(TObject*) {}
};

namespace {

// Where the control draws its text, in the control's own pixels.
QRect inkOf(QWidget* widget, const QString& text, Qt::Alignment alignment, const QRect& area) {
    const QFontMetrics metrics = widget->fontMetrics();
    const QRect line = QStyle::alignedRect(Qt::LeftToRight, alignment,
                                           QSize(metrics.horizontalAdvance(text), metrics.height()), area);
    return metrics.tightBoundingRect(text).translated(line.left(), line.top() + metrics.ascent());
}

} // namespace

class FallbackLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void textsFitAndControlsKeepApart_data() {
        QTest::addColumn<QString>("face");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("designed face") << "Tahoma" << false;
        QTest::newRow("fallback face") << "No Such Face Czasomierzak" << true;
    }

    void textsFitAndControlsKeepApart() {
        QFETCH(QString, face);
        QFETCH(bool, fallback);
        QFile source(QStringLiteral(FORM_DESCRIPTION));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray text = source.readAll();
        QVERIFY(text.contains("Font.Name = 'Tahoma'"));
        text.replace("Font.Name = 'Tahoma'", "Font.Name = '" + face.toUtf8() + "'");
        QTemporaryDir dir;
        QFile description(dir.filePath("form1.dfm"));
        QVERIFY(description.open(QIODevice::WriteOnly) && description.write(text) == text.size());
        description.close();

        TForm1 form(Application, description.fileName().toUtf8().constData());
        QWidget* window = form.Window();
        QCOMPARE(QFontInfo(window->font()).family() != face, fallback);
        // The longest number the window shows while it counts down from the default.
        port(*form.component<TLabel>("Label4")).setCaption("600");

        QList<QWidget*> controls;
        for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isHidden()) continue;
            controls.append(child);
            QRect ink;
            QString shown;
            if (auto* label = qobject_cast<QLabel*>(child)) {
                shown = label->text();
                ink = inkOf(label, shown, label->alignment(), label->contentsRect());
                // A label is as wide as its text's advance, as designed; the last glyph's
                // anti-aliased edge may reach one pixel past it, with the designed face too.
                ink.setRight(ink.right() - 1);
            } else if (auto* button = qobject_cast<QPushButton*>(child)) {
                shown = button->text();
                const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
                const QRect area = button->rect().adjusted(margin, 0, -margin, 0);
                ink = inkOf(button, shown, Qt::AlignCenter, area);
                QVERIFY2(area.contains(ink),
                         qPrintable(child->objectName() + ": '" + shown + "' is clipped"));
                continue;
            } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(child)) {
                auto* edit = spin->findChild<QLineEdit*>();
                QVERIFY(edit);
                shown = edit->text();
                ink = inkOf(edit, shown, edit->alignment(), edit->contentsRect()).translated(edit->pos());
            }
            QVERIFY2(
                child->rect().contains(ink),
                qPrintable(
                    child->objectName() + ": '" + shown + "' is clipped, ink " +
                    QString("%1,%2 %3x%4").arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
        }
        QCOMPARE(controls.size(), 8);
        for (int i = 0; i < controls.size(); ++i) {
            for (int j = i + 1; j < controls.size(); ++j) {
                const QRect a = controls[i]->geometry();
                const QRect b = controls[j]->geometry();
                QVERIFY2(!a.intersects(b), qPrintable(controls[i]->objectName() + " overlaps " +
                                                      controls[j]->objectName() + " (" + face + ")"));
            }
        }
    }
};

int main(int argc, char* argv[]) {
    testsupport::ScriptedServer sound; // the form's player plays through it: no sound server
    TMediaPlayer::stack() = {sound::openSoundFile, sound.factory()};
    TApplication application(argc, argv);
    FallbackLayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "fallback_layout_test.moc"
