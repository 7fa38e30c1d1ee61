#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace testing_online
{
/** A firmware message stream of a few messages. */
inline juce::MemoryBlock sampleFirmware()
{
    const juce::uint8 bytes[] = {0xF0, 0x00, 0x6D, 0x3A, 0x01, 0x02, 0xF7, 0xF0, 0x00, 0x6D, 0x3A, 0x03, 0xF7};
    return {bytes, sizeof(bytes)};
}

/** A ZIP archive of the named entries (deflated when compress is set). */
inline juce::MemoryBlock makeZip(const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries,
                                 bool compress = true)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, content] : entries)
    {
        // JUCE copies an empty block through memcpy with a null source: give it no block then.
        auto* stream = content.isEmpty() ? new juce::MemoryInputStream(nullptr, 0, false)
                                         : new juce::MemoryInputStream(content, true);
        // ZIP dates start in 1980; JUCE shifts a negative year offset for earlier times.
        builder.addEntry(stream, compress ? 9 : 0, name, juce::Time(2024, 0, 1, 0, 0));
    }

    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}
} // namespace testing_online
