#include "StandaloneAudioSetup.h"

namespace StandaloneAudioSetup
{
std::unique_ptr<juce::XmlElement> jackSetupIfServerRuns()
{
    std::unique_ptr<juce::AudioIODeviceType> jack(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return {};          // built without JACK support
    jack->scanForDevices(); // opens no server: a client that finds none gets no names
    const auto inputs = jack->getDeviceNames(true), outputs = jack->getDeviceNames(false);
    if (inputs.isEmpty() && outputs.isEmpty())
        return {};

    // The element AudioDeviceManager::createStateXml writes; the channels are left to the
    // defaults (every channel the processor's buses need).
    auto setup = std::make_unique<juce::XmlElement>("DEVICESETUP");
    setup->setAttribute("deviceType", jack->getTypeName());
    setup->setAttribute("audioInputDeviceName", inputs[jack->getDefaultDeviceIndex(true)]);
    setup->setAttribute("audioOutputDeviceName", outputs[jack->getDefaultDeviceIndex(false)]);
    return setup;
}

void preferJackOnFirstStart(juce::PropertySet& settings, const juce::String& key)
{
    if (settings.containsKey(key))
        return;
    if (auto setup = jackSetupIfServerRuns())
        settings.setValue(key, setup.get());
}
} // namespace StandaloneAudioSetup
