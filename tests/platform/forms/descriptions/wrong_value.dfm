object Probe: TProbeForm
  object Ticker: TTimer
    Interval = 'often'
  end
end
