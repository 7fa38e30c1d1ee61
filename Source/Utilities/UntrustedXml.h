#pragma once

#include <juce_core/juce_core.h>

/** Parses XML that comes from outside (a host's project, a settings file someone edited).

    JUCE's parser loops for ever on a processing instruction or a comment that is followed by text
    inside an element, so documents holding "<?" anywhere but in their header, or any "<!"
    construct (comments, CDATA, DOCTYPE), are refused: the program itself never writes them.
    It also reads past the end of the text when a hexadecimal character reference ("&#x...")
    ends at the end of the text, so a document with a character reference that is not whole
    (digits and a closing ';') is refused too: well-formed XML has none.
    Returns null for anything refused or unparsable.
*/
std::unique_ptr<juce::XmlElement> parseUntrustedXml(const juce::String& text);
