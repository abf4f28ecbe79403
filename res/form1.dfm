object Form1: TForm1
  Left = 0
  Top = 0
  Caption = 'Czasomierzak'
  ClientHeight = 111
  ClientWidth = 266
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object Label1: TLabel
    Left = 8
    Top = 3
    Width = 32
    Height = 13
    Caption = 'Za ile :'
    FocusControl = C_ZaIle
  end
  object Label2: TLabel
    Left = 132
    Top = 19
    Width = 13
    Height = 13
    Caption = '(s)'
  end
  object Label3: TLabel
    Left = 8
    Top = 44
    Width = 51
    Height = 13
    Caption = 'Do konca: '
  end
  object Label4: TLabel
    Left = 65
    Top = 44
    Width = 6
    Height = 13
    Caption = '0'
  end
  object MP1: TMediaPlayer
    Left = 8
    Top = 63
    Width = 253
    Height = 30
    AutoOpen = True
    FileName = 'syrena.mp3'
    Shareable = True
    Visible = False
    TabOrder = 3
  end
  object C_ZaIle: TCSpinEdit
    Left = 5
    Top = 16
    Width = 121
    Height = 22
    TabOrder = 0
    Value = 600
  end
  object Button1: TButton
    Left = 159
    Top = 14
    Width = 75
    Height = 25
    Caption = 'Start'
    TabOrder = 1
    OnClick = Button1Click
  end
  object Button2: TButton
    Left = 159
    Top = 45
    Width = 75
    Height = 25
    Caption = 'Stop'
    Enabled = False
    TabOrder = 2
    OnClick = Button2Click
  end
  object Button3: TButton
    Left = 159
    Top = 76
    Width = 75
    Height = 25
    Caption = 'Do Traya'
    TabOrder = 4
    OnClick = Button3Click
  end
  object T_Start: TTimer
    Enabled = False
    OnTimer = T_StartTimer
    Left = 48
    Top = 8
  end
  object T_Dzwiek: TTimer
    Enabled = False
    Interval = 1
    OnTimer = T_DzwiekTimer
    Left = 80
    Top = 8
  end
  object TrayIcon1: TTrayIcon
    PopupMenu = PopupMenu1
    Left = 112
    Top = 8
  end
  object PopupMenu1: TPopupMenu
    Left = 232
    Top = 8
    object Poka1: TMenuItem
      Caption = 'Pokaż'
      OnClick = Poka1Click
    end
    object Wyjscie1: TMenuItem
      Caption = 'Wyjscie'
      OnClick = Wyjscie1Click
    end
  end
end
