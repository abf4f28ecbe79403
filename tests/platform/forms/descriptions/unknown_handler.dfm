object Probe: TProbeForm
  object Button: TButton
    OnClick = ButtonClick
  end
end
