// The Standalone app: JUCE's own Standalone window and plug-in holder, started on a JACK server
// when one runs and the user has not chosen an audio device before (StandaloneAudioSetup.h).
// Built into the Standalone target only, in place of JUCE's default application class.

#include "StandaloneAudioSetup.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

// JUCE's header defines a menu callback that only its own application class uses.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wunused-function")
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace
{
/** Writes the instance's latency to the log when it changes: a JACK app's ports cannot carry it
    (JUCE's JACK device does not publish one), and a user aligning a recording, or a test, needs
    the figure the instance reports. Polls on the message thread; the audio thread is not
    involved. */
class LatencyLog : private juce::Timer
{
public:
    explicit LatencyLog(juce::StandalonePluginHolder& holderToWatch) : holder(holderToWatch) { startTimer(250); }

private:
    void timerCallback() override
    {
        auto* processor = holder.processor.get();
        if (processor == nullptr)
            return;
        const auto latency = processor->getLatencySamples();
        if (latency == lastLatency)
            return;
        lastLatency = latency;
        juce::Logger::writeToLog("Vellicor: latency " + juce::String(latency) + " samples");
    }

    juce::StandalonePluginHolder& holder;
    int lastLatency = -1; // message thread only
};

class VellicorStandaloneApp : public juce::JUCEApplication
{
public:
    VellicorStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override
    {
        return JucePlugin_Name;
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        auto* settings = properties.getUserSettings();
        // The key StandalonePluginHolder keeps its audio device setup under.
        StandaloneAudioSetup::preferJackOnFirstStart(*settings, "audioSetup");

        window = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId), settings,
            false);
        latencyLog = std::make_unique<LatencyLog>(*window->pluginHolder);
        window->setVisible(true);
    }

    void shutdown() override
    {
        latencyLog = nullptr;
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<LatencyLog> latencyLog;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new VellicorStandaloneApp();
}
