object Probe: TProbeForm
  object Gauge1: TGauge
  end
end
