// SPDX-License-Identifier: GPL-3.0-or-later
#include "czasomierzak.h"

#include "tapplication.h"
#include "window_lookup.h"

#include <QWidget>

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner)
    : TForm(Owner, staticMetaObject) {
    // The repeat check only matters as the sound nears its end; until then a tick
    // every millisecond would cost a few percent of a core for nothing.
    T_Dzwiek->Pacer = [this] { return MP1->isOpen() ? MP1->Length() - MP1->Position() : 0; };
    // With the tray gone nothing leads back to a window hidden in it: it comes back as
    // "Pokaż" brings it. A window minimised to the taskbar is left there.
    TrayIcon1->OnTrayGone = [this] {
        if (!Window()->isVisible()) Poka1Click(TrayIcon1);
    };
}

void TForm1::Button1Click(TObject*) {
    m_countdown.Button1Click();
}

void TForm1::T_StartTimer(TObject*) {
    m_countdown.T_StartTimer();
}

void TForm1::Button2Click(TObject*) {
    m_countdown.Button2Click();
}

void TForm1::T_DzwiekTimer(TObject*) {
    m_alarm.T_DzwiekTimer();
}

void TForm1::Button3Click(TObject*) {
    TrayIcon1->SetVisible(true);
    Application->Minimize();
    ShowWindow(FindWindowA(nullptr, Caption.c_str()), SW_HIDE);
}

void TForm1::Poka1Click(TObject*) {
    Application->Restore();
    ShowWindow(FindWindowA(nullptr, Caption.c_str()), SW_SHOW);
}

void TForm1::Wyjscie1Click(TObject*) {
    Application->Terminate();
}
