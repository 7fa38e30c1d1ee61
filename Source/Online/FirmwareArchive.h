#pragma once

#include <juce_core/juce_core.h>

/** Takes the firmware ".syx" file out of a downloaded ZIP archive, in memory: entry names are
    only compared, never used as paths, and nothing is written to disk. */
namespace FirmwareArchive
{
enum class Outcome
{
    extracted,
    /** Not an archive, or it holds no ".syx" entry or more than one. */
    invalidArchive,
    /** The one ".syx" entry is empty, larger than the limit, or cannot be read whole. */
    invalidContent
};

/** Looks at every entry whose name, lower-cased, ends with ".syx" (in any folder); exactly one
    must exist. Its content goes to `firmware` only when the outcome is `extracted`. */
Outcome extractFirmware(const void* archive, size_t size, juce::MemoryBlock& firmware, juce::int64 maximumEntrySize);
} // namespace FirmwareArchive
