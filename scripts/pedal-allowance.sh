# Sourced by the real-host scripts that check where a virtual pedal's clicks come back: how many
# samples before the latency the instance reports the virtual pedal's wet signal lands. 0: the
# virtual pedal models the converters the reported latency counts for (its measuring pulse skips
# them, music takes them), so its wet lands at the reported latency (docs/timing-truth.md). The
# probes keep the argument for a pedal whose path differs.
# shellcheck shell=bash disable=SC2034
pedal_allowance=0
