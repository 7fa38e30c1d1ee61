#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "Utilities/UntrustedText.h"
#include "Utilities/UntrustedXml.h"

namespace
{
const juce::String checkForUpdatesKey{"checkForUpdates"};
} // namespace

//==============================================================================
juce::File VellicorFiles::getSettingsDirectory()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Audio/Presets/Quorrel-Vantix/Vellicor");
}

juce::File VellicorFiles::getUserPresetDirectory()
{
    return getSettingsDirectory().getChildFile("User");
}

juce::File VellicorFiles::findNewestDeviceSettingsFile(const juce::File& folder)
{
    juce::File newest;
    juce::Time newestTime;

    if (!folder.isDirectory())
        return newest;

    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "KVO-*-settings.xml", juce::File::findFiles))
    {
        const auto time = entry.getModificationTime();
        if (newest == juce::File() || time > newestTime)
        {
            newest = entry.getFile();
            newestTime = time;
        }
    }

    return newest;
}

juce::ValueTree VellicorFiles::loadDeviceSettingsTree(const juce::File& file)
{
    if (file.existsAsFile())
    {
        if (auto xml = parseUntrustedXml(loadUntrustedFileText(file)))
        {
            auto tree = juce::ValueTree::fromXml(*xml);
            if (tree.isValid() && tree.hasType(DeviceSettings::deviceType))
                return tree;
        }
    }

    return juce::ValueTree(DeviceSettings::deviceType);
}

//==============================================================================
ThornvaleAudioProcessor::ThornvaleAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    parameterState.state.setProperty("version", versionString, nullptr);
    parameterState.startPolling();

    buildParameters();
    openSettings();
    loadUserPresets();

    registry->addListener(this);

    {
        juce::MemoryBlock freshState;
        writeState(freshState);
        stateArbiter.arm(freshState, parameterValues());
    }

    auto& global = globalSettings->getFile();
    if (!global.containsKey(checkForUpdatesKey))
        global.setValue(checkForUpdatesKey, true);
    if (global.getBoolValue(checkForUpdatesKey, true))
        startTimer(onlineCheckTimer, 3000);
}

ThornvaleAudioProcessor::~ThornvaleAudioProcessor()
{
    if (client.load() != nullptr)
        disconnectUsbClient();
    jassert(client.load() == nullptr);
    if (auto* pedal = device.load())
        pedal->getDriver().removeListener(this);
    registry->removeListener(this);

    stopTimer(reconnectTimer);
    stopTimer(updateReconnectTimer);
    stopTimer(onlineCheckTimer);
    stopTimer(blockSizeWatchTimer);
    *aliveToken = nullptr;

    versionQuery.reset(); // stops a check still running
}

void ThornvaleAudioProcessor::buildParameters()
{
    using P = AudioValueTreeState::Parameter;

    auto makeSwitch = [](const char* id, const char* name, int number, int def, bool inPreset, bool automatable)
    { return new P(id, name, number, 1, def, inPreset, {}, valueToText, textToValue, automatable, true, true); };

    auto makeLevel = [](const char* id, const char* name, int number, int def, bool inPreset, bool automatable)
    { return new P(id, name, number, 127, def, inPreset, {}, nullptr, nullptr, automatable, false, false); };

    juce::Array<P*> all{
        makeSwitch("adcLink", "Link Stereo Input Channels", SysexProtocol::inputLinkSwitch, 0, true, false),
        makeLevel("adcL", "Input Level Left", SysexProtocol::inputLevelLeft, 63, true, true),
        makeLevel("adcR", "Input Level Right", SysexProtocol::inputLevelRight, 63, true, true),
        makeSwitch("dacLink", "Link Stereo Output Channels", SysexProtocol::outputLinkSwitch, 0, true, false),
        makeLevel("dacL", "Output Level Left", SysexProtocol::outputLevelLeft, 63, true, true),
        makeLevel("dacR", "Output Level Right", SysexProtocol::outputLevelRight, 63, true, true),
        makeLevel("mixWet", "Dry/wet balance", -1, 63, true, true),
        // "bypass" is the footswitch: 1 means the effect is on. Its name says so, beside a host's
        // own bypass, where 1 means the opposite; the ID, values and place stay (saved states and
        // automation keep working).
        makeSwitch("bypass", "Effect On", SysexProtocol::bypassParameter, 1, false, true),
        makeLevel("preset", "Preset", -1, 0, false, false),
    };

    for (auto* p : all)
    {
        if (p->isAutomatable())
            addParameter(p);
        else
            extraParameters.add(p);
    }

    for (auto* p : all)
        parameterState.addParameter(p);

    all[0]->setLink(all[1], all[2], SysexProtocol::linkedInputLevels);
    all[3]->setLink(all[4], all[5], SysexProtocol::linkedOutputLevels);

    // The first publication of every parameter only fills the tree with the initial values; it is
    // done before the processor listens, so that it neither counts as an edit of the preset nor
    // reaches a pedal as a change.
    parameterState.updateParameters();
    parameterState.addListener(this);

    dacL = parameterState.getParameter("dacL");
    dacR = parameterState.getParameter("dacR");
    mixWet = parameterState.getParameter("mixWet");
    bypass = parameterState.getParameter("bypass");
}

void ThornvaleAudioProcessor::openSettings()
{
    // Folder failures are tolerated: the plug-in runs on defaults and saves nothing.
    const auto settingsDirectory = VellicorFiles::getSettingsDirectory();
    (void)settingsDirectory.createDirectory();

    registry->setSettingsFolder(settingsDirectory);
    registry->setDefaultSettings(
        VellicorFiles::loadDeviceSettingsTree(VellicorFiles::findNewestDeviceSettingsFile(settingsDirectory)));
}

bool ThornvaleAudioProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const auto input = layout.getMainInputChannelSet();
    const auto output = layout.getMainOutputChannelSet();
    const bool monoOrStereo = output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
    return monoOrStereo && input == output && layout.inputBuses.size() == 1 && layout.outputBuses.size() == 1;
}

juce::AudioProcessorEditor* ThornvaleAudioProcessor::createEditor()
{
    return new ThornvaleAudioProcessorEditor(*this);
}

//==============================================================================
int ThornvaleAudioProcessor::computeLatencyEstimate(juce::ValueTree& deviceTree, int hostBlock)
{
    DeviceSettings settings(deviceTree);
    const int h = hostBlock;
    const int b = settings.blockSize.get() != 0 ? settings.blockSize.get() : h;
    const auto outputSide = AudioIODeviceSource::targetFillFor(settings.outAdjust.get(), h, b);
    const auto inputSide = AudioIODeviceSource::targetFillFor(settings.inAdjust.get(), h, b);
    return outputSide + inputSide + settings.extraLatency.get() + fixedLatency +
           AudioIODeviceSource::getKernelLatency(settings.resampleQuality.get());
}

int ThornvaleAudioProcessor::maximumLatencyFor(int hostBlock)
{
    int largest = 0;
    auto blockSizes = BlockSizeConstrainer::allowedValues();
    blockSizes.add(-1); // the pedal's default block size, outside the table
    for (const auto pedalBlock : blockSizes)
    {
        juce::ValueTree tree(DeviceSettings::deviceType);
        if (pedalBlock >= 0)
            tree.setProperty("blockSize", pedalBlock, nullptr);
        // The largest headroom class ("Large"; "Minimal", the table's last, is the smallest).
        tree.setProperty("outAdjust", AudioIODeviceSource::largestAdjust, nullptr);
        tree.setProperty("inAdjust", AudioIODeviceSource::largestAdjust, nullptr);
        // Out of range on purpose: the setting clamps it to the end of its range.
        tree.setProperty("extraLatency", std::numeric_limits<int>::max(), nullptr);
        largest = juce::jmax(largest, computeLatencyEstimate(tree, hostBlock));
    }
    return largest;
}

int ThornvaleAudioProcessor::dryDelayCapacityFor(int block)
{
    // One sample more than the farthest read: the line keeps one free.
    const auto needed =
        juce::jmin((juce::int64)maximumLatencyFor(block) + block + 1, (juce::int64)maximumDryDelayCapacity);
    return juce::nextPowerOfTwo((int)needed); // at most the bound, itself a power of two
}

int ThornvaleAudioProcessor::computeLatencyEstimate()
{
    return computeLatencyEstimate(registry->getDefaultSettings(), hostBlockSize.load());
}

int ThornvaleAudioProcessor::computeLatency()
{
    if (auto* c = client.load())
        return c->getStream().getStreamLatency();
    return computeLatencyEstimate();
}

void ThornvaleAudioProcessor::setReportedLatency(int newLatency)
{
    newLatency = juce::jmax(0, newLatency);
    latency.store(newLatency);
    setLatencySamples(newLatency);
}

void ThornvaleAudioProcessor::prepareToPlay(double newSampleRate, int samplesPerBlock)
{
    if (newSampleRate <= 0 || samplesPerBlock <= 0)
    {
        jassertfalse;
        return;
    }

    // The host does not process while it prepares: the audio side is set up here, on its thread.
    sampleRate.store(newSampleRate);
    blockSize.store(samplesPerBlock);
    blockSizeChanged.store(false);
    mismatchCount.store(0);
    blockSizeSeen.store(false);

    dryBlock.setSize(2, samplesPerBlock + dryBlockSpare, false, false, false);
    dryBlock.clear();
    // Sized for the largest latency of this block size (and of the last block the host sent, which
    // the estimate without a pedal uses), so no later latency change needs a larger line.
    const auto capacity = dryDelayCapacityFor(juce::jmax(samplesPerBlock, hostBlockSize.load()));
    if (dryDelayLine->getCapacity() != capacity)
        dryDelayLine = std::make_unique<CircularAudioBuffer>(2, capacity);
    dryDelayLine->clearStorage();
    monoBlock.setSize(1, samplesPerBlock, false, false, false);
    monoBlock.clear();

    latencyFade.reset(newSampleRate, samplesPerBlock);
    wetGain.reset(newSampleRate, samplesPerBlock);
    dryGain.reset(newSampleRate, samplesPerBlock);
    const auto withDevice = device.load() != nullptr ? 1.0f : 0.0f;
    wetGain.request(withDevice);
    dryGain.request(withDevice);
    prepared.store(true);

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && !mm->isThisTheMessageThread())
    {
        // Hosts read the latency as soon as this returns: report the figure known now (under the
        // audio thread's guard against a client being unhooked); the message thread's part
        // reports the re-prepared stream's own figure after it.
        wetPathInside.fetch_add(1);
        setReportedLatency(computeLatency());
        wetPathInside.fetch_sub(1);
    }

    // The pedal's stream (its audio device, its SysEx) belongs to the message thread.
    callOnMessageThread([](ThornvaleAudioProcessor& self) { self.prepareStreamForHost(); });
}

void ThornvaleAudioProcessor::prepareStreamForHost()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A release that came after the prepare which posted this has the last word.
    if (!prepared.load())
        return;

    startTimer(blockSizeWatchTimer, 5);
    if (auto* c = client.load())
    {
        c->prepareToPlay(blockSize.load(), sampleRate.load());
        c->getStream().setStreamingPrepared(true);
    }
    setReportedLatency(computeLatency());
}

void ThornvaleAudioProcessor::releaseResources()
{
    prepared.store(false);
    // The same guard as the audio thread's: a client the message thread unhooks meanwhile is not
    // destroyed while this looks at it.
    wetPathInside.fetch_add(1);
    if (auto* c = client.load())
        c->getStream().setStreamingPrepared(false);
    wetPathInside.fetch_sub(1);
}

void ThornvaleAudioProcessor::callOnMessageThread(std::function<void(ThornvaleAudioProcessor&)> call)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        call(*this);
        return;
    }

    std::weak_ptr<ThornvaleAudioProcessor*> weakToken = aliveToken;
    juce::MessageManager::callAsync(
        [weakToken, call = std::move(call)]
        {
            if (auto token = weakToken.lock())
                if (auto* self = *token)
                    call(*self);
        });
}

//==============================================================================
void ThornvaleAudioProcessor::timerCallback(int timerId)
{
    switch (timerId)
    {
        case blockSizeWatchTimer:
            if (blockSizeChanged.load())
            {
                if (auto* c = client.load())
                {
                    c->getStream().prepareToPlay(hostBlockSize.load(),
                                                 c->getStream().getCurrentParameters().sampleRate);
                    setReportedLatency(computeLatency());
                }
                mismatchCount.store(0);
                blockSize.store(hostBlockSize.load());
                blockSizeChanged.store(false);
                stopTimer(blockSizeWatchTimer);
            }
            else if (blockSizeSeen.load() || !prepared.load())
            {
                // Stopping at the first block of any length would miss a host that prepares with its
                // largest block and then runs shorter ones (JUCE's LV2 wrapper in Ardour: prepared
                // for 8192, blocks of 1024): the third short block raises the flag after the watch
                // has gone, and the pedal's stream waits for blocks of 8192 for ever.
                stopTimer(blockSizeWatchTimer);
            }
            break;

        case onlineCheckTimer:
            stopTimer(onlineCheckTimer);
            if (versionQuery == nullptr)
            {
                versionQuery = std::make_unique<VersionQueryController>(
                    UpdateServer::getDocumentUrl(UpdateServer::getBaseAddress(&globalSettings->getFile())));
                versionQuery->launchThread(0);
            }
            break;

        case reconnectTimer:
            stopTimer(reconnectTimer);
            reconnectSavedDevice();
            // Only a pedal that is there with its role taken is tried again; an absent one is
            // tried once.
            if (client.load() == nullptr && reconnectTriesLeft > 0 && registry->findDevice(savedDevice.name) != nullptr)
            {
                --reconnectTriesLeft;
                startTimer(reconnectTimer, reconnectRetryMs);
            }
            else
            {
                reconnectTriesLeft = 0;
            }
            break;

        case updateReconnectTimer:
            stopTimer(updateReconnectTimer);
            reconnectUpdatedDevice();
            break;

        default:
            break;
    }
}
