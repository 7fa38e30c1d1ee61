#include "FirmwareArchive.h"

#include <cstring>

namespace
{
/** Whether an entry's name ends with ".syx" in any letter case. Compared on the name's bytes:
    JUCE keeps a name that is not valid UTF-8 as it came, and walking such a string as UTF-8 (to
    lower-case it, say) reads past its end. */
bool isFirmwareEntry(const juce::String& name)
{
    const auto* bytes = name.toRawUTF8();
    const auto length = std::strlen(bytes);
    if (length < 4)
        return false;

    const char* ending = ".syx";
    for (size_t i = 0; i < 4; ++i)
    {
        auto c = bytes[length - 4 + i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != ending[i])
            return false;
    }
    return true;
}

/** Reads an entry whole, refusing it once it passes the limit: the sizes an archive declares
    are not trusted (a small archive can inflate to gigabytes). */
bool readWhole(juce::InputStream& in, juce::MemoryBlock& content, juce::int64 limit)
{
    constexpr int chunkSize = 8192;
    juce::MemoryOutputStream out(content, false);
    juce::HeapBlock<char> chunk(chunkSize);

    for (;;)
    {
        const auto got = in.read(chunk.get(), chunkSize);
        if (got <= 0)
            return true;
        if ((juce::int64)out.getDataSize() + got > limit)
            return false;
        out.write(chunk.get(), (size_t)got);
    }
}
} // namespace

FirmwareArchive::Outcome FirmwareArchive::extractFirmware(const void* archive, size_t size, juce::MemoryBlock& firmware,
                                                          juce::int64 maximumEntrySize)
{
    juce::ZipFile zip(new juce::MemoryInputStream(archive, size, false), true);

    int found = -1;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        if (isFirmwareEntry(zip.getEntry(i)->filename))
        {
            if (found >= 0)
                return Outcome::invalidArchive;
            found = i;
        }
    }
    if (found < 0)
        return Outcome::invalidArchive;

    const auto declaredSize = zip.getEntry(found)->uncompressedSize;
    std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(found));
    juce::MemoryBlock content;
    if (in == nullptr || !readWhole(*in, content, maximumEntrySize))
        return Outcome::invalidContent;

    // A damaged archive yields fewer (or other) bytes than it declares; half a firmware is no
    // firmware.
    if (content.isEmpty() || (juce::int64)content.getSize() != declaredSize)
        return Outcome::invalidContent;

    firmware = std::move(content);
    return Outcome::extracted;
}
