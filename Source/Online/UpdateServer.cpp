#include "UpdateServer.h"

juce::String UpdateServer::getBaseAddress(const juce::PropertySet* settings)
{
    if (settings != nullptr)
    {
        const auto configured = settings->getValue(baseAddressKey).trim();
        if (isHttpsUrl(configured))
            return configured;
        // Plain http would bypass certificate verification; a file path is no server.
        if (configured.isNotEmpty())
        {
            DBG("Ignoring update server \"" << configured << "\": only https:// addresses are used");
        }
    }
    return defaultBaseAddress;
}

juce::URL UpdateServer::getDocumentUrl(const juce::String& baseAddress)
{
    auto base = baseAddress.trim();
    while (base.endsWithChar('/'))
        base = base.dropLastCharacters(1);
    return juce::URL(base + documentPath);
}

juce::String UpdateServer::getRequestHeaders()
{
    return juce::StringArray{"User-Agent: zyl-plugin"}.joinIntoString("\n");
}

bool UpdateServer::isHttpsUrl(const juce::String& address)
{
    if (!address.startsWithIgnoreCase("https://"))
        return false;

    // Control characters and blanks have no place in an address and could split a request line.
    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= ' ' || *p == 0x7f)
            return false;

    const juce::URL url(address);
    return url.getDomain().isNotEmpty() && !url.isLocalFile();
}
