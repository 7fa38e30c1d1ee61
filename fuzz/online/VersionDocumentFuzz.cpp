// The version document comes from the network. Whatever its bytes, parsing must not crash, and
// the classification must stay within its five results, offer a version only with an offer, and
// never hand out an address that is not https.

#include "FuzzSupport.h"
#include "Online/OnlineUpdater.h"
#include "Utilities/UntrustedText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureFuzzEnvironment();

    // Read the bytes the way the check reads a body.
    const juce::MemoryBlock body(data, size);
    const auto text = textFromUntrustedBytes(body.getData(), body.getSize());

    juce::PropertySet info;
    const bool parsed = VersionDocument::parse(text, info);
    if (!parsed && info.getAllProperties().size() != 0)
        __builtin_trap();

    const unsigned int installed[] = {0, 0x000301, 0x000302, 0xffffff};
    for (const auto firmware : installed)
    {
        auto query = VersionDocument::classify(info, 0x000349, firmware, 0x000302);
        if (query.result < VersionQuery::upToDate || query.result > VersionQuery::pluginUpdate)
            __builtin_trap();
        const bool offer = query.result >= VersionQuery::firmwareFromCarriedImage;
        if (offer != (query.version != 0) || offer != (query.info.getAllProperties().size() != 0))
            __builtin_trap();
    }

    if (!UpdateServer::isHttpsUrl(VersionDocument::getInfoPageUrl(info)))
        __builtin_trap();
    const auto firmwareUrl = VersionDocument::getFirmwareUrl(info);
    if (firmwareUrl.isNotEmpty() && !UpdateServer::isHttpsUrl(firmwareUrl))
        __builtin_trap();
    return 0;
}
