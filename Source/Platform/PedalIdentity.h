#pragma once

#include <juce_core/juce_core.h>

namespace PedalIdentity
{
/** The pedal identity ("KVO-" and four upper-case hexadecimal digits) named in a port or device
    name, or an empty string. "KVO" must stand as a whole word, and the eight characters from
    there must form a complete identity. */
inline juce::String find(const juce::String& text)
{
    const int start = text.indexOfWholeWord("KVO");
    if (start < 0)
        return {};

    const auto candidate = text.substring(start, start + 8);
    if (candidate.length() != 8 || candidate[3] != '-' || !candidate.substring(4).containsOnly("0123456789ABCDEF"))
        return {};

    return candidate;
}
} // namespace PedalIdentity
