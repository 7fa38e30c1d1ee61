/*
 * Screens XML text with checks that only read it, and hands the unchanged text to juce::parseXML
 * only when all of them pass.
 */
#include "UntrustedXml.h"

namespace
{
/** Whether every numeric character reference ("&#" ...) is whole: "&#x" with hex digits, or "&#"
    with decimal digits, and a closing ';'. */
bool characterReferencesAreWhole(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != '&' || p[1] != '#')
            continue;
        auto q = p + 2;
        const bool hex = *q == 'x' || *q == 'X';
        if (hex)
            ++q;
        int digits = 0;
        // The terminating zero is not a digit in either base, so the scan stops at the end of the
        // text; "&#x4" without a semicolon then fails below.
        for (; hex ? juce::CharacterFunctions::getHexDigitValue(*q) >= 0 : juce::CharacterFunctions::isDigit(*q); ++q)
            ++digits;
        if (digits == 0 || *q != ';')
            return false;
    }
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml(const juce::String& text)
{
    auto body = text.trimStart();
    if (body.startsWith("<?"))
    {
        const auto headerEnd = body.indexOf("?>");
        if (headerEnd < 0)
            return nullptr;
        // Cutting the header off this copy lets the next check treat any remaining "<?" as a
        // refusal.
        body = body.substring(headerEnd + 2);
    }

    if (body.contains("<?") || body.contains("<!"))
        return nullptr;

    if (!characterReferencesAreWhole(text))
        return nullptr;

    return juce::parseXML(text);
}
