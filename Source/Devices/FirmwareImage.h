#pragma once

#include <juce_core/juce_core.h>

/** A packed firmware version, 0x00MMmmpp (major, minor, patch bytes); 0 means unknown. Packed
    values compare as unsigned integers. Its text form is "M.m.p" in decimal. */
struct VersionNumber
{
    /** "M.m.p" split at every "."; exactly three parts give the packed value (each part read like
        atoi, cut to its low byte), anything else 0. So "1.2" and "1.2.3.4" give 0, "1..3" gives
        65539 and "256.1.1" gives 257. */
    static unsigned int versionNumberFromString(const juce::String& text);
    static juce::String versionStringFromNumber(unsigned int number);
};

/** The text form of a packed version (bytes 2, 1 and 0). */
juce::String versionToString(int version);

/** The firmware image the plug-in carries: a "KVOI" container, embedded as a resource.

    Container, little-endian: "KVOI" (not checked), payload length, packed version, 4 reserved
    bytes, then the payload, a firmware message stream (complete SysEx messages end to end).
    Its source and generator: Resources/Firmware/firmware.txt, tools/make-firmware-image.py.
*/
namespace FirmwareImage
{
constexpr int headerSize = 16;
/** The payload length the plug-in relies on; the container's length field must say the same. */
constexpr int payloadSize = 46825;
constexpr int imageSize = headerSize + payloadSize;

/** The version at offset 8 of the carried image. */
int getFirmwareVersion();

/** The version at offset 8 of a container, read little-endian; 0 when the header is too short
    to hold it. The length field at offset 4 (0 when missing) goes to lengthField if given. */
int readVersion(const void* container, size_t size, int* lengthField = nullptr);

/** The carried payload: payloadSize bytes from offset 16. */
juce::MemoryBlock getPayload();
} // namespace FirmwareImage
