/*
 * Converts firmware versions between text and packed form, and reads the version and payload out
 * of a container. getFirmwareVersion() and getPayload() apply this to the embedded resource, with
 * debug assertions that its sizes match the header's constants.
 */
#include "FirmwareImage.h"

#include "VellicorBinaryData.h"

#include <limits>

namespace
{
/** atoi without its undefined overflow: leading white space, a sign, then digits, saturating at
    the int range as strtol does. Version texts come from outside (the update server, file
    names), so a long digit run must give a defined number. */
int parseLikeAtoi(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (!p.isEmpty() && juce::CharacterFunctions::isWhitespace(*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    juce::int64 value = 0;
    // The limit is one above the int maximum, so that the int minimum can still be reached after
    // negation. Capping at each digit also keeps value * 10 far inside 64 bits.
    constexpr juce::int64 limit = (juce::int64)std::numeric_limits<int>::max() + 1;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = juce::jmin(limit, value * 10 + (juce::int64)(*p - '0'));

    if (negative)
        return (int)-value;
    return (int)juce::jmin(value, (juce::int64)std::numeric_limits<int>::max());
}
} // namespace

unsigned int VersionNumber::versionNumberFromString(const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens(text, ".", "");
    if (parts.size() != 3)
        return 0;

    // The mask keeps each part inside its own byte: "256" becomes 0 and "-1" becomes 255.
    const auto byte = [](const juce::String& part) { return (unsigned int)parseLikeAtoi(part) & 0xFFu; };
    return (byte(parts[0]) << 16) | (byte(parts[1]) << 8) | byte(parts[2]);
}

juce::String VersionNumber::versionStringFromNumber(unsigned int number)
{
    return juce::String((number >> 16) & 0xFFu) + "." + juce::String((number >> 8) & 0xFFu) + "." +
           juce::String(number & 0xFFu);
}

juce::String versionToString(int version)
{
    return VersionNumber::versionStringFromNumber((unsigned int)version);
}

int FirmwareImage::readVersion(const void* container, size_t size, int* lengthField)
{
    juce::MemoryInputStream stream(container, size, false);
    stream.skipNextBytes(4);
    // Each field needs four remaining bytes: a 10-byte container yields its length, but version 0
    // because only two bytes are left.
    const int length = stream.getNumBytesRemaining() >= 4 ? stream.readInt() : 0;
    const int version = stream.getNumBytesRemaining() >= 4 ? stream.readInt() : 0;
    if (lengthField != nullptr)
        *lengthField = length;
    return version;
}

int FirmwareImage::getFirmwareVersion()
{
    int length = 0;
    const int version =
        readVersion(VellicorBinaryData::firmware_kvoi, (size_t)VellicorBinaryData::firmware_kvoiSize, &length);
    jassert(length == payloadSize);
    juce::ignoreUnused(length);
    return version;
}

juce::MemoryBlock FirmwareImage::getPayload()
{
    static_assert(imageSize == 46841, "the carried image's size");
    jassert(VellicorBinaryData::firmware_kvoiSize == imageSize);
    // A resource shorter than its header would make the difference negative, and the cast to
    // size_t below would turn that into a huge length.
    const auto available = juce::jmax(0, VellicorBinaryData::firmware_kvoiSize - headerSize);
    return juce::MemoryBlock(VellicorBinaryData::firmware_kvoi + headerSize,
                             (size_t)juce::jmin(payloadSize, available));
}
