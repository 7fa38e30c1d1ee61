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
        builder.addEntry(new juce::MemoryInputStream(content, true), compress ? 9 : 0, name, juce::Time());

    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}
} // namespace testing_online
