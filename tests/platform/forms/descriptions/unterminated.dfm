object Probe: TProbeForm
  object Button: TButton
    Caption = 'Go
  end
end
