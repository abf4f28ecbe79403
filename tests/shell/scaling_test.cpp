// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on a 120 dpi screen: the font grows by 120/96, and every place and
// size by the ratio of the font's new text height to the designed 13.
#include "czasomierzak.h"
#include "scripted_output.h"
#include "sound_file.h"
#include "tapplication.h"

#include <QScreen>
#include <QtTest>

class ScalingTest : public QObject {
    Q_OBJECT

private slots:
    void scalesByTheTextHeight() {
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()), 120);
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0); // Qt leaves the pixels alone
        Application->CreateForm(Form1);
        QWidget* window = Form1->Window();
        QCOMPARE(window->font().pixelSize(), 14); // 11 * 120 / 96 = 13.75
        const int textHeight = TextHeightOf(window->font());
        QCOMPARE(Form1->TextHeight, textHeight);
        QCOMPARE(Form1->PixelsPerInch, 120);
        const auto scaled = [&](int v) { return qRound(v * double(textHeight) / 13); };
        QCOMPARE(window->size(), QSize(scaled(266), scaled(111)));
        QCOMPARE(Form1->Button1->Widget()->geometry(),
                 QRect(scaled(159), scaled(14), scaled(75), scaled(25)));
        QCOMPARE(Form1->C_ZaIle->Widget()->geometry(), QRect(scaled(5), scaled(16), scaled(121), scaled(22)));
        QWidget* label = Form1->Label3->Widget();
        QCOMPARE(label->pos(), QPoint(scaled(8), scaled(44)));
        QCOMPARE(label->size(), QSize(label->fontMetrics().horizontalAdvance("Do konca: "), textHeight));
    }
};

int main(int argc, char* argv[]) {
    testsupport::ScriptedServer sound; // the form's player plays through it: no sound server
    TMediaPlayer::stack() = {sound::openSoundFile, sound.factory()};
    TApplication application(argc, argv);
    ScalingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "scaling_test.moc"
