#include "AlertManager.h"

AlertManager::AlertManager(ThornvaleAudioProcessor& p, juce::Component& e) : processor(p), editor(e) {}

AlertManager::~AlertManager()
{
    close();
}

void AlertManager::alert_pedalOptions(bool calibrationRequired)
{
    requests.add(calibrationRequired ? "pedalOptions calibrate" : "pedalOptions");
}

void AlertManager::alert_updateFirmware(const VersionQuery& query, juce::PropertiesFile*, std::function<void(int)>)
{
    requests.add("updateFirmware " + juce::String(query.result));
}

void AlertManager::show(std::unique_ptr<juce::Component> alert)
{
    close();
    content = std::move(alert);
    if (content != nullptr)
    {
        editor.addAndMakeVisible(content.get());
        content->setBounds(editor.getLocalBounds());
    }
}

void AlertManager::close()
{
    if (content != nullptr)
        editor.removeChildComponent(content.get());
    content.reset();
    (void)processor;
}
