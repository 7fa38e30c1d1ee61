#include "UntrustedText.h"

bool isWellFormedUtf8(const char* bytes, size_t numBytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto* const end = p + numBytes;

    while (p < end)
    {
        const auto lead = *p++;
        if (lead < 0x80)
            continue;

        // The second byte's range carries the rules on overlong forms, surrogates and the top of
        // the code space (RFC 3629, section 4); every other continuation byte is 0x80..0xBF.
        int continuation = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            continuation = 1;
        else if (lead == 0xE0)
            continuation = 2, low = 0xA0;
        else if (lead == 0xED)
            continuation = 2, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF)
            continuation = 2;
        else if (lead == 0xF0)
            continuation = 3, low = 0x90;
        else if (lead == 0xF4)
            continuation = 3, high = 0x8F;
        else if (lead >= 0xF1 && lead <= 0xF3)
            continuation = 3;
        else
            return false; // a continuation byte, C0, C1 or F5..FF where a character must start

        if (end - p < continuation)
            return false;
        if (*p < low || *p > high)
            return false;
        for (int i = 1; i < continuation; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += continuation;
    }
    return true;
}

juce::String textFromUntrustedBytes(const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const char*>(data);
    if (bytes == nullptr || numBytes == 0)
        return {};

    const auto size = (int)juce::jmin(numBytes, (size_t)std::numeric_limits<int>::max());
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian(bytes) ||
                      juce::CharPointer_UTF16::isByteOrderMarkLittleEndian(bytes)))
        return juce::String::createStringFromData(bytes, size); // reads code units, never past the end

    auto length = (size_t)size;
    if (length >= 3 && juce::CharPointer_UTF8::isByteOrderMark(bytes))
        bytes += 3, length -= 3;

    if (const auto* zero = static_cast<const char*>(std::memchr(bytes, 0, length)))
        length = (size_t)(zero - bytes);
    if (length == 0)
        return {};

    if (isWellFormedUtf8(bytes, length))
        return juce::String::fromUTF8(bytes, (int)length);

    juce::HeapBlock<juce::juce_wchar> characters(length + 1);
    for (size_t i = 0; i < length; ++i)
        characters[i] = juce::CharacterFunctions::getUnicodeCharFromWindows1252Codepage((juce::uint8)bytes[i]);
    characters[length] = 0;
    return juce::String(juce::CharPointer_UTF32(characters.getData()));
}

juce::String loadUntrustedFileText(const juce::File& file)
{
    juce::MemoryBlock contents;
    if (!file.loadFileAsData(contents))
        return {};
    return textFromUntrustedBytes(contents.getData(), contents.getSize());
}
