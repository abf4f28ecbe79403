object Probe: TProbeForm
  object Button: TButton
    Caption = 'Go'
    Flat = True
  end
end
