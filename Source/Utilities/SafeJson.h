#pragma once

#include <juce_core/juce_core.h>

/** JSON from outside (user preset files, the update server's version document) goes through
    here rather than straight to juce::JSON::parse.

    JUCE's JSON parser recurses for every nested array or object (a deep document exhausts the
    stack), accumulates integers and exponents without an overflow check (long digit runs overflow
    a signed int) and reads the character after a minus sign as a digit without looking. Text that
    could trip any of these is refused before the parser sees it.
*/
namespace SafeJson
{
/** True when JUCE's parser can take the text safely: arrays and objects nest no deeper than the
    limit, no run of digits outside a string is longer than 9, and every minus sign outside a
    string is followed by a digit. */
bool isSafeForJsonParser(const juce::String& text, int nestingLimit);

/** The parsed text, or a void var when the text is refused or does not parse. */
juce::var parse(const juce::String& text, int nestingLimit);
} // namespace SafeJson
