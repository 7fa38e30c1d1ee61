#include "UntrustedXml.h"

std::unique_ptr<juce::XmlElement> parseUntrustedXml(const juce::String& text)
{
    auto body = text.trimStart();
    if (body.startsWith("<?"))
    {
        const auto headerEnd = body.indexOf("?>");
        if (headerEnd < 0)
            return nullptr;
        body = body.substring(headerEnd + 2);
    }

    if (body.contains("<?") || body.contains("<!"))
        return nullptr;

    return juce::parseXML(text);
}
