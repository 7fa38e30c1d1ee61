#pragma once

#include <juce_core/juce_core.h>

/** The outcome of the online version check. */
struct VersionQuery
{
    enum Result
    {
        upToDate = 0,
        noInformation = 1,
        firmwareFromCarriedImage = 2,
        firmwareToDownload = 3,
        pluginUpdate = 4
    };

    int result = noInformation;
    /** The packed version offered (results 2, 3 and 4), else 0. */
    unsigned int version = 0;
    /** The version document's members (results 2, 3 and 4), else empty. */
    juce::PropertySet info;
};

/** The version document the update server serves: a JSON object of which only the string
    members count. */
namespace VersionDocument
{
/** Deeper nesting is not a version document; JUCE's parser recurses on it. */
constexpr int maximumNesting = 16;

/** The document's string members, in the document's order; false (and `info` untouched) when the
    text is not a JSON object. */
bool parse(const juce::String& text, juce::PropertySet& info);

/** Classifies a document against the plug-in's own version, the selected pedal's firmware
    (0: none, or no firmware verdict wanted) and the firmware the plug-in carries. A newer
    plug-in wins over firmware news, and the carried image over the online firmware. */
VersionQuery classify(const juce::PropertySet& info, unsigned int pluginVersion, unsigned int installedFirmware,
                      unsigned int carriedFirmware);

/** The information page to show a user: the document's "pluginInfoURL" when it is an https
    address, else the built-in page. A document cannot make the browser open anything else. */
juce::String getInfoPageUrl(const juce::PropertySet& info);

/** The firmware archive's address from the document, or an empty string when it is missing or
    not an https address. */
juce::String getFirmwareUrl(const juce::PropertySet& info);
} // namespace VersionDocument
