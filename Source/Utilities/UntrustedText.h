#pragma once

#include <juce_core/juce_core.h>

/** True when the bytes are well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no UTF-16
    surrogates, nothing above U+10FFFF, no sequence cut short. A zero byte counts as a character.

    JUCE's own check (CharPointer_UTF8::isValidString) lets overlong forms through. A juce::String
    made from such bytes keeps them, but measures itself by the shorter form its decoder would
    write: copying part of it (substring, for one) writes past the end of the copy. Text from
    outside is therefore checked with this before JUCE reads it as UTF-8.
*/
bool isWellFormedUtf8(const char* bytes, size_t numBytes) noexcept;

/** Text from bytes that came from outside (a file, a download), read as JUCE reads a file:
    UTF-16 when it starts with a byte-order mark, else UTF-8 (a byte-order mark skipped) when it
    is well-formed, else one character per byte in the Windows-1252 code page. Text ends at a zero
    byte. */
juce::String textFromUntrustedBytes(const void* data, size_t numBytes);

/** The text of a file someone else may have written or edited, read as textFromUntrustedBytes
    reads bytes. Empty when the file cannot be read. */
juce::String loadUntrustedFileText(const juce::File& file);
