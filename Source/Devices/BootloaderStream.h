#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The pedal bootloader's firmware format, as the computer checks it before sending anything.

    A firmware is exactly one begin, its blocks numbered from 0 in order, and one end:
      F0 00 6D 3A 00 7F 01 v0..v5 c0 c1 c2 F7     begin: version as six nibbles, block count
      F0 00 6D 3A 00 7F 02 s0 s1 s2 data... k F7   block s: data bytes and their sum & 7F
      F0 00 6D 3A 00 7F 03 t0 t1 t2 F7             end: sum of all data bytes & 1FFFFF
    Numbers of several bytes are 7-bit groups, low group first. The carried image is made in this
    format (tools/make-firmware-image.py), and the virtual pedal's bootloader takes the same.

    A stream of well-framed SysEx that is not such a firmware (a parameter frame, a preset dump, a
    firmware with a damaged block) would leave the pedal in its bootloader with its old firmware,
    so it is refused before the pedal is touched.
*/
namespace BootloaderStream
{
/** The version the firmware carries when the messages (in buffer order) are exactly one intact
    firmware of the format above with a version other than 0; otherwise 0. */
int checkFirmware(const juce::MidiBuffer& messages);
} // namespace BootloaderStream
