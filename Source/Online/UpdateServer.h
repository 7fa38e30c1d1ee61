#pragma once

#include <juce_core/juce_core.h>

/** Where the online check and the firmware download go, and what every request carries.

    The update server's base address is the global settings key "updateServer" (in
    "settings.xml"); without it, or when it is not an "https://" address, the built-in default is
    used. The version document lives at the base address + "/KVO/latest.json"; the base may carry
    a path of its own (no trailing slash needed).
*/
namespace UpdateServer
{
/** A placeholder: the maker's own server is not known to this build. */
constexpr const char* defaultBaseAddress = "https://updates.quorrel-vantix.example";
constexpr const char* baseAddressKey = "updateServer";
constexpr const char* documentPath = "/KVO/latest.json";
/** Shown when the version document names no information page of its own. */
constexpr const char* defaultInfoPage = "https://quorrel-vantix.example/vellicor";

/** The firmware stream is tens of kilobytes; anything far larger is refused before it is held
    in memory. */
constexpr juce::int64 maximumDownloadSize = 8 * 1024 * 1024;
constexpr juce::int64 maximumFirmwareEntrySize = 4 * 1024 * 1024;
/** The version document is a few hundred bytes. */
constexpr juce::int64 maximumDocumentSize = 64 * 1024;

/** The base address from the settings (null: none), or the default. */
juce::String getBaseAddress(const juce::PropertySet* settings);
juce::URL getDocumentUrl(const juce::String& baseAddress);

/** "User-Agent: zyl-plugin", as extra header text. */
juce::String getRequestHeaders();

/** True for an absolute "https://" URL with a host. The only kind of address the update code
    opens or hands to a browser: anything else (plain http, file://, a bare path) could come from
    a tampered document and is refused. */
bool isHttpsUrl(const juce::String& address);
} // namespace UpdateServer
