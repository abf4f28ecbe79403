object Probe: TProbeForm
  object Ticker: TTimer
    OnClick = ProbeClick
  end
end
