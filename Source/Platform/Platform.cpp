/*
 * Holds the one shared platform object and creates it on first use. The environment variable is
 * parsed into a list of pedals: a non-empty list selects the virtual platform, while an empty list
 * or a parse error selects the native one.
 */
#include "Platform.h"
#include "NativePlatform.h"
#include "Virtual/VirtualPlatform.h"

namespace
{
// written and read: message thread
std::shared_ptr<Platform>& currentPlatform()
{
    static std::shared_ptr<Platform> platform;
    return platform;
}
} // namespace

std::shared_ptr<Platform> Platform::getCurrent()
{
    // A reference to the stored pointer, so the assignment below keeps the new platform for later
    // calls.
    auto& platform = currentPlatform();
    if (platform == nullptr)
        platform = createFromEnvironment();
    return platform;
}

void Platform::setCurrent(std::shared_ptr<Platform> platform)
{
    currentPlatform() = std::move(platform);
}

std::shared_ptr<Platform> Platform::createFromEnvironment()
{
    const auto text = juce::SystemStats::getEnvironmentVariable(virtualPedalsVariable, {});
    juce::String error;
    const auto pedals = VirtualPedalConfig::parseList(text, error);
    if (!pedals.has_value())
    {
        juce::Logger::writeToLog(juce::String(virtualPedalsVariable) + " ignored: " + error);
        return std::make_shared<NativePlatform>();
    }
    if (pedals->empty())
        return std::make_shared<NativePlatform>();
    return std::make_shared<VirtualPlatform>(*pedals);
}
