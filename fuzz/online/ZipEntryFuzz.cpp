// A downloaded archive comes from the network. Whatever its bytes, taking the firmware out must
// not crash or read out of bounds, must refuse more than the limit, and must hand out content
// only when it succeeds.

#include "FuzzSupport.h"
#include "Online/FirmwareArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureFuzzEnvironment();

    // A small limit, so that the fuzzer reaches it; the product's is megabytes.
    constexpr juce::int64 limit = 64 * 1024;
    const juce::MemoryBlock archive(data, size); // heap-aligned, as a download is

    juce::MemoryBlock firmware("untouched", 9);
    const auto outcome = FirmwareArchive::extractFirmware(archive.getData(), archive.getSize(), firmware, limit);

    if (outcome == FirmwareArchive::Outcome::extracted)
    {
        if (firmware.isEmpty() || (juce::int64)firmware.getSize() > limit)
            __builtin_trap();
    }
    else if (firmware != juce::MemoryBlock("untouched", 9))
    {
        __builtin_trap();
    }
    return 0;
}
