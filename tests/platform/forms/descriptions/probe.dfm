object Probe: TProbeForm
  Caption = 'Probe'
  ClientHeight = 100
  ClientWidth = 200
  Font.Height = -11
  Font.Name = 'Tahoma'
  object Field: TCSpinEdit
    Left = 5
    Top = 5
    Width = 121
    Height = 22
    TabOrder = 0
    Value = 600
  end
  object Button: TButton
    Left = 5
    Top = 40
    Width = 75
    Height = 25
    Caption = 'Go'
    TabOrder = 1
    OnClick = ProbeClick
  end
  object Ticker: TTimer
    Enabled = False
    Interval = 10
    OnTimer = ProbeTimer
  end
end
