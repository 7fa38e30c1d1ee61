#include "UntrustedText.h"

#include <algorithm>
#include <iterator>

namespace
{
// Where a character may start and how it may go on (the table of RFC 3629, section 4): the range
// of the second byte carries the rules on overlong forms, surrogates and the top of the code
// space; every further continuation byte is 0x80..0xBF.
struct Form
{
    unsigned char firstLead, lastLead;
    int continuation;
    unsigned char low, high;
};
constexpr Form forms[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F},
    {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};
} // namespace

bool isWellFormedUtf8(const char* bytes, size_t numBytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto* const end = p + numBytes;

    while (p < end)
    {
        const auto lead = *p++;
        if (lead < 0x80)
            continue;

        const auto* form = std::find_if(std::begin(forms), std::end(forms),
                                        [lead](const Form& f) { return lead >= f.firstLead && lead <= f.lastLead; });
        if (form == std::end(forms))
            return false; // a continuation byte, C0, C1 or F5..FF where a character must start

        const auto continuation = form->continuation;
        if (end - p < continuation || *p < form->low || *p > form->high)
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
    {
        bytes += 3;
        length -= 3;
    }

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
