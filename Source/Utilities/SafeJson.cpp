#include "SafeJson.h"

bool SafeJson::isSafeForJsonParser(const juce::String& text, int nestingLimit)
{
    // Nine digits always fit an int; the values the program reads need far fewer.
    constexpr int maximumDigits = 9;
    int depth = 0, digits = 0;
    bool inString = false, escaped = false;

    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }

        digits = juce::CharacterFunctions::isDigit(c) ? digits + 1 : 0;
        if (digits > maximumDigits)
            return false;

        // JUCE's parser takes the character after a minus sign as a digit without looking.
        if (c == '-' && !juce::CharacterFunctions::isDigit(p[1]))
            return false;

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > nestingLimit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

juce::var SafeJson::parse(const juce::String& text, int nestingLimit)
{
    if (!isSafeForJsonParser(text, nestingLimit))
        return {};
    return juce::JSON::parse(text);
}
