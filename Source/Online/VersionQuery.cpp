/*
 * Turns the text of a version document into a flat set of strings and derives a verdict from it.
 * Parsing keeps the top-level string members, and classification compares the versions among them
 * with the numbers the caller passes in. The two address getters read the same set and let only
 * https addresses through. No state is kept between calls.
 */
#include "VersionQuery.h"

#include "Devices/FirmwareImage.h"
#include "Online/UpdateServer.h"
#include "Utilities/SafeJson.h"

bool VersionDocument::parse(const juce::String& text, juce::PropertySet& info)
{
    const auto document = SafeJson::parse(text, maximumNesting);

    // Only a real object counts (a var can claim to be an object and hold none).
    auto* object = document.getDynamicObject();
    if (object == nullptr)
        return false;

    // Collected apart from `info`, which is replaced in one step. For {"pluginVersion": "1.2.0",
    // "size": 5} only the first member is kept.
    juce::PropertySet members;
    for (const auto& member : object->getProperties())
        if (member.value.isString())
            members.setValue(member.name.toString(), member.value);

    info = members;
    return true;
}

VersionQuery VersionDocument::classify(const juce::PropertySet& info, unsigned int pluginVersion,
                                       unsigned int installedFirmware, unsigned int carriedFirmware)
{
    VersionQuery query;
    if (!info.containsKey("pluginVersion"))
        return query;

    const auto offer = [&](int result, unsigned int version)
    {
        query.result = result;
        query.version = version;
        query.info = info;
        return query;
    };

    const auto latestPlugin = VersionNumber::versionNumberFromString(info.getValue("pluginVersion"));
    if (pluginVersion < latestPlugin)
        return offer(VersionQuery::pluginUpdate, latestPlugin);

    if (installedFirmware != 0)
    {
        const auto latestFirmware = VersionNumber::versionNumberFromString(info.getValue("firmwareVersion"));
        // Tested before the online version, even if that one is newer: with 5 installed, 7 carried
        // and 9 online, the offer is the carried image with version 7.
        if (installedFirmware < carriedFirmware)
            return offer(VersionQuery::firmwareFromCarriedImage, carriedFirmware);
        if (installedFirmware < latestFirmware)
            return offer(VersionQuery::firmwareToDownload, latestFirmware);
    }

    // Reached when nothing newer was found. A plug-in version that converts to 0 gives no basis
    // for "up to date".
    query.result = latestPlugin != 0 ? VersionQuery::upToDate : VersionQuery::noInformation;
    return query;
}

juce::String VersionDocument::getInfoPageUrl(const juce::PropertySet& info)
{
    const auto page = info.getValue("pluginInfoURL");
    return UpdateServer::isHttpsUrl(page) ? page : juce::String(UpdateServer::defaultInfoPage);
}

juce::String VersionDocument::getFirmwareUrl(const juce::PropertySet& info)
{
    const auto archive = info.getValue("firmwareURL");
    return UpdateServer::isHttpsUrl(archive) ? archive : juce::String();
}
