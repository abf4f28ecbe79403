// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alarm_loop.h"
#include "controls.h"
#include "countdown.h"
#include "media_player_control.h"
#include "tcspinedit.h"
#include "tform.h"
#include "tray.h"
#include "ttimer.h"

// The main window. Its components come from its form description (res/form1.dfm),
// which also binds their events to the slots below by name.
class TForm1 : public TForm {
    Q_OBJECT

public:
    explicit TForm1(TComponent* Owner);

    // Initialised in the order declared, after the base has read the description: the
    // components first, then m_alarm (uses MP1, T_Dzwiek), then m_countdown (uses the
    // components and m_alarm). Keep that order when adding a member.
    TCSpinEdit* const C_ZaIle = component<TCSpinEdit>("C_ZaIle");
    TLabel* const Label1 = component<TLabel>("Label1");
    TLabel* const Label2 = component<TLabel>("Label2");
    TTimer* const T_Start = component<TTimer>("T_Start");
    TButton* const Button1 = component<TButton>("Button1");
    TLabel* const Label3 = component<TLabel>("Label3");
    TLabel* const Label4 = component<TLabel>("Label4");
    TButton* const Button2 = component<TButton>("Button2");
    TMediaPlayer* const MP1 = component<TMediaPlayer>("MP1");
    TTimer* const T_Dzwiek = component<TTimer>("T_Dzwiek");
    TTrayIcon* const TrayIcon1 = component<TTrayIcon>("TrayIcon1");
    TButton* const Button3 = component<TButton>("Button3");
    TPopupMenu* const PopupMenu1 = component<TPopupMenu>("PopupMenu1");
    TMenuItem* const Poka1 = component<TMenuItem>("Poka1");
    TMenuItem* const Wyjscie1 = component<TMenuItem>("Wyjscie1");

public slots:
    void Button1Click(TObject* Sender);
    void T_StartTimer(TObject* Sender);
    void Button2Click(TObject* Sender);
    void T_DzwiekTimer(TObject* Sender);
    void Button3Click(TObject* Sender);
    void Poka1Click(TObject* Sender);
    void Wyjscie1Click(TObject* Sender);

private:
    // Last, in this order (see above).
    core::AlarmLoop m_alarm{*MP1, *T_Dzwiek};
    core::Countdown m_countdown{{*C_ZaIle, *Button1, *Button2, *Label4, *T_Start}, m_alarm};
};

extern TForm1* Form1;
