# Sourced by the real-host scripts that check where a virtual pedal's clicks come back: the virtual
# pedal's wet signal lands this many samples before the latency the instance reports (its path is
# shorter than the latency counts for a real pedal's converters; docs/timing-truth.md).
# shellcheck shell=bash disable=SC2034
pedal_allowance=20
