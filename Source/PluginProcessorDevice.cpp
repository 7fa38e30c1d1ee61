#include "PluginProcessor.h"

#include <thread>
#include <utility>

using namespace SysexProtocol;

namespace
{
int connectRequestFor(int mode)
{
    switch (mode)
    {
        case modeControl:
            return ConnectControl;
        case modeAudio:
            return ConnectAudio;
        case modePedalboard:
            return ConnectPedalboard;
        default:
            return -1;
    }
}
} // namespace

//==============================================================================
void ThornvaleAudioProcessor::setUsbDevice(const juce::String& name, int mode, int newChannelSetting,
                                           int pedalModeConfig)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The user's choice ends a reconnect still trying.
    if (!reconnecting)
        endReconnect();

    if (newChannelSetting < channelMonoLeft || newChannelSetting > channelStereo)
        return;

    // The side a client holds: an IN or OUT side only in Pedalboard mode.
    const auto side = mode == modePedalboard ? pedalModeConfig : -1;

    if (auto* pedal = registry->findDevice(name))
    {
        if (pedal == device.load() && client.load() != nullptr)
        {
            if (!changeRoleOnPedal(*pedal, mode, newChannelSetting, side))
                return;
        }
        else
        {
            attachToPedal(*pedal, mode, newChannelSetting, side);
        }

        if (prepared && client.load() != nullptr)
            prepareStreamsOnPedal(*pedal);
    }

    channelSetting = newChannelSetting;
    if (auto* c = client.load())
        c->setPedalMode(side);
    ignoreOutputLevels = mode == modeControl || (mode == modePedalboard && pedalModeConfig == 0);
}

bool ThornvaleAudioProcessor::changeRoleOnPedal(UsbDevice& pedal, int mode, int newChannelSetting, int side)
{
    auto& controller = pedal.getController();

    // It is compared with the controller's entry, not with the channel setting: a state restore
    // replaces that before its reconnect runs, and the entry is where the audio actually goes.
    auto* own = client.load();
    if (const auto* entry = controller.findEntry(own);
        entry != nullptr && (entry->channel != newChannelSetting || entry->pedalMode != side))
    {
        if (!controller.changeRole(own, newChannelSetting, side))
        {
            // Another instance holds those channels there: this one keeps its role.
            channelSetting = entry->channel;
            sendChangeMessage();
            return false;
        }
        updateLinkSettings(newChannelSetting);
    }

    auto& driver = pedal.getDriver();
    if (driver.getStatus() != mode)
        if (const auto request = connectRequestFor(mode); request >= 0)
            driver.sendConnectRequest(mode);
    return true;
}

void ThornvaleAudioProcessor::attachToPedal(UsbDevice& pedal, int mode, int newChannelSetting, int side)
{
    // Another pedal (or the same one after it was lost): the old attachment goes first, so it
    // neither keeps its channel slot nor keeps its pedal connected for nobody.
    if (client.load() != nullptr)
        disconnectUsbClient();

    // The entry starts with this instance's own bypass, so the sharing instances' arbitration
    // counts what it shows.
    auto* newClient = pedal.addClient(newChannelSetting, side, bypass->getIntValue() != 0);
    if (newClient == nullptr)
    {
        // The channels are taken on that side; the editor shows no selection.
        sendChangeMessage();
        return;
    }

    // Only the first instance connects the pedal; a joiner of a connected pedal (in Control mode
    // there is no open audio device to tell) joins it as it runs, so the handshake and the first
    // instance's state exchange are not repeated.
    auto& driver = pedal.getDriver();
    if (driver.getStatus() == modeNone)
        driver.connect(mode);

    clientOwner = &pedal;
    client.store(newClient);
    if (device.load() != &pedal)
    {
        device.store(&pedal);
        driver.addListener(this);
        sendChangeMessage();
    }
    newClient->addListener(this);
}

void ThornvaleAudioProcessor::prepareStreamsOnPedal(UsbDevice& pedal)
{
    // Every stream on the pedal gets the host's format; the driver announces the first one's
    // latency, and this instance reports its own.
    auto& driver = pedal.getDriver();
    for (int i = 0; i < pedal.getNumClients(); ++i)
    {
        auto* each = pedal.getClient(i);
        each->prepareToPlay(juce::jmax(1, hostBlockSize.load() > 0 ? hostBlockSize.load() : blockSize.load()),
                            sampleRate.load());
        if (auto* running = driver.getAudioDevice(); running != nullptr && running->isPlaying())
            each->getStream().setStreamingPrepared(true);
    }

    const auto firstLatency = driver.computeFirstClientLatency();
    if (firstLatency > 0 && firstLatency != driver.getLastLatency())
        driver.notifyLatencyChanged(firstLatency);

    wetGain.request(1.0f);
    dryGain.request(1.0f);
    setReportedLatency(computeLatency());
}

// Takes the client away from the audio thread and returns it for removal. The order matters:
// renderWetPath raises wetPathInside before it loads the pointer, so once the exchange is done a
// thread either reads null or is still counted. Waiting first and exchanging afterwards would let
// a block start with the old client.
UsbDeviceClient* ThornvaleAudioProcessor::releaseClientPointer()
{
    auto* old = client.exchange(nullptr);
    // The audio thread may be inside the wet path with the old pointer; it leaves within a block.
    while (wetPathInside.load() != 0)
        std::this_thread::yield();
    return old;
}

void ThornvaleAudioProcessor::disconnectUsbClient()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (!reconnecting)
        endReconnect();

    // Taken from clientOwner, because dropDevice may already have cleared device while the client
    // lives on.
    auto* pedal = clientOwner;
    if (client.load() == nullptr || pedal == nullptr)
        return;

    pedal->getDriver().removeListener(this);
    // The audio thread must have let go of the client before its stream is stopped and
    // removeClient ends it; old is not used after that call.
    auto* old = releaseClientPointer();
    old->removeListener(this);
    old->getStream().setStreamingPrepared(false);

    const bool lastOne = pedal->removeClient(old);
    clientOwner = nullptr;
    // Other clients may still be using the pedal, so its driver is disconnected only when the last
    // one goes.
    if (lastOne)
        pedal->getDriver().disconnect();

    previousChannelSetting = channelSetting;
    channelSetting = channelNone;
    device.store(nullptr);
    sendChangeMessage();
    if (lastOne)
        indicator = 0;

    // Computed after the pointers are cleared, so the host is told the latency of the detached
    // state.
    setReportedLatency(computeLatency());
}

// Lets go of the pedal but keeps client and clientOwner, which disconnectUsbClient clears later.
// The listener goes first, so a status change caused by disconnect does not come back to this
// instance.
void ThornvaleAudioProcessor::dropDevice(UsbDevice* pedal)
{
    auto& driver = pedal->getDriver();
    driver.removeListener(this);
    driver.disconnect();
    device.store(nullptr);
    indicator = 0;
}

// Turns adcLink and dacLink off for a mono setting, where parameterChanged holds back the other
// channel's levels. A link that is already off is skipped, which spares the host a notification.
void ThornvaleAudioProcessor::updateLinkSettings(int setting)
{
    if (setting == channelStereo)
        return;

    for (const auto* id : {"adcLink", "dacLink"})
        if (auto* link = parameterState.getParameter(id); link != nullptr && link->getIntValue() != 0)
            link->setValueNotifyingHost(0.0f);
}

//==============================================================================
void ThornvaleAudioProcessor::deviceConnected()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* pedal = device.load();
    // Needs both pointers, since device and client can be set or cleared separately.
    if (pedal == nullptr || client.load() == nullptr)
        return;

    auto& driver = pedal->getDriver();
    driver.sendSysExMessage(presetCommand, PresetInitialQuery, nullptr, 0);
    driver.sendSysExMessage(presetCommand, PresetReadStored, nullptr, 0);

    // A fresh instance takes the pedal's state; a restored one wins over it.
    if (noHostState)
        driver.sendSysExMessage(presetCommand, PresetReadCurrent, nullptr, 0);
    else
        sendStateToDevice();
}

void ThornvaleAudioProcessor::sendStateToDevice()
{
    auto* pedal = device.load();
    if (pedal == nullptr)
        return;

    const PresetFormat current(getParameters(currentPresetName), currentPresetName);
    const auto& values = current.getObject();
    auto value = [&values](const char* id)
    { return (juce::uint8)(PresetFormat::toInt(values.getProperty(id)) & 0x7F); };

    PRESET state;
    state.program = appliedProgram == 0 ? 0 : 127;
    state.adcL = value("adcL");
    state.adcR = value("adcR");
    state.adcLink = value("adcLink");
    state.dacL = value("dacL");
    state.dacR = value("dacR");
    state.dacLink = value("dacLink");
    // Instances sharing the pedal share its one effect switch: the record carries what they
    // want together, not this instance's wish alone.
    const bool ownEffect = bypass->getIntValue() != 0;
    auto* c = client.load();
    auto* controller = clientOwner != nullptr && c != nullptr ? &clientOwner->getController() : nullptr;
    const bool effect = controller != nullptr ? controller->effectForStateWrite(c, ownEffect) : ownEffect;
    state.flags = (juce::uint8)((modified ? PRESET::modifiedFlag : 0) | (effect ? PRESET::effectOnFlag : 0));

    // A mono instance does not speak for the other channel: its levels stay what the pedal holds
    // (the instance on that channel may have moved them since this one last heard).
    if (controller != nullptr && channelSetting != channelStereo)
    {
        using namespace SysexProtocol;
        const bool left = channelSetting == channelMonoLeft;
        const auto keep = [controller](juce::uint8& level, int number)
        {
            if (const auto known = controller->getKnownPedalValue(number); known >= 0)
                level = (juce::uint8)known;
        };
        keep(left ? state.adcR : state.adcL, left ? inputLevelRight : inputLevelLeft);
        keep(left ? state.dacR : state.dacL, left ? outputLevelRight : outputLevelLeft);
    }

    juce::uint8 record[PRESET::size];
    state.toBytes(record);
    if (controller != nullptr)
        controller->notePedalRecord(record, PRESET::size);
    pedal->getDriver().sendSysExMessage(presetCommand, PresetWriteCurrent, record, PRESET::size);
}

void ThornvaleAudioProcessor::parameterChanged(AudioValueTreeState::Parameter* parameter, int value, int number)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (parameter == nullptr)
        return;

    // A mono instance does not speak for the other channel.
    const auto& id = parameter->paramID;
    if ((channelSetting == channelMonoRight && (id == "adcL" || id == "dacL")) ||
        (channelSetting == channelMonoLeft && (id == "adcR" || id == "dacR")))
        return;

    auto* c = client.load();
    if (parameter == bypass && c != nullptr)
    {
        jassert(value == 0 || value == 1);
        clientOwner->getController().setClientBypass(c, value != 0);
    }

    // A restore the host made from its own thread is in force but not yet taken over by this
    // thread: its values reach the pedal as one state when it is, not one by one.
    const bool restoring = restoresPending.load() > 0;
    if (number >= 0 && device.load() != nullptr && c != nullptr && *linkSuspendCount <= 0 && deviceSectionCount <= 0 &&
        !restoring)
    {
        const juce::uint8 pair[] = {(juce::uint8)number, parameter->isBoolean() ? (juce::uint8)(value != 0 ? 64 : 0)
                                                                                : (juce::uint8)(value & 0x7F)};
        clientOwner->getController().handleClientSysexMessage(c, paramChangeCommand, ParamChange, pair, 2);
    }

    if (parameter->inPreset && !modified && !restoring)
    {
        modified = true;
        sendChangeMessage();
    }
}

//==============================================================================
void ThornvaleAudioProcessor::incomingMidiMessage(SysexMessage& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Values that come from the pedal are not sent back and do not drag their link partners.
    const AdvisorySection fromPedal(*linkSuspendCount);

    switch (message.command)
    {
        case presetCommand:
        {
            if (message.payloadSize != PRESET::size)
                return;
            const auto record = PRESET::fromBytes(message.payload);

            if (message.subCommand == PresetStored)
            {
                storedPreset.setProperties(PresetFormat(record, storedPreset.getName()).getValues());
            }
            else if ((message.subCommand & 0xF0) == PresetCurrent)
            {
                const AdvisorySection wholePreset(deviceSectionCount);
                const PresetFormat preset(record, {});
                if (clientOwner != nullptr)
                    clientOwner->getController().setPedalBypass((record.flags & PRESET::effectOnFlag) != 0);
                setProgram(&preset, 0, getProgramName(0), (record.flags & PRESET::modifiedFlag) != 0,
                           (record.flags & PRESET::effectOnFlag) != 0 ? 1 : 0);
                stateArbiter.rebase(parameterValues());
                sendChangeMessage();
            }
            return;
        }

        case paramChangeCommand:
            applyIncomingParamChange(message);
            stateArbiter.rebase(parameterValues());
            return;

        case programChangeCommand:
            if ((message.subCommand & 0x7F) == 0)
                setCurrentProgram(0);
            return;

        case indicatorCommand:
            if (message.subCommand == IndicatorState && message.payloadSize >= 1)
            {
                indicator = message.payload[0];
                sendChangeMessage();
            }
            return;

        default:
            return;
    }
}

void ThornvaleAudioProcessor::applyIncomingParamChange(const SysexMessage& message)
{
    auto* pedal = device.load();
    if (pedal == nullptr || message.channel != (pedal->getDriver().getChannel() & 0x0F))
        return;

    const auto adcLinked = parameterState.getParameter("adcLink")->getIntValue() != 0;
    const auto dacLinked = parameterState.getParameter("dacLink")->getIntValue() != 0;

    for (int i = 0; i + 1 < message.payloadSize; i += 2)
    {
        int number = message.payload[i];
        int value = message.payload[i + 1] & 0x7F;

        using namespace SysexProtocol;
        // A linked side's channel levels reach its linked parameter; output levels are ignored
        // where this instance does not hear the pedal's output.
        const bool outputLevel = number >= linkedOutputLevels && number <= outputLevelRight;
        if (outputLevel && ignoreOutputLevels)
            continue;
        if ((number == inputLevelLeft || number == inputLevelRight) && adcLinked)
            number = linkedInputLevels;
        else if (outputLevel && dacLinked)
            number = linkedOutputLevels;

        for (auto* p : parameterState.getParameters())
        {
            const bool direct = p->number == number;
            if (!direct && p->linkedNumber != number)
                continue;

            const auto v = p->isBoolean() ? (value != 0 ? 1 : 0) : value;
            const auto normalised =
                p->getNormalisableRange().convertTo0to1((float)juce::jlimit(0, p->getRange().getEnd(), v));
            parameterState.gestureTracker.applyValue(p, GestureTracker::device, normalised);
            if (direct)
                break;
        }
    }
}

void ThornvaleAudioProcessor::incomingMidiMessageComplete(unsigned char command, unsigned char subCommand)
{
    // This instance's own channels decide, not the pedal's split: an OUT Stereo instance beside
    // mono IN instances keeps its links.
    if (command == presetCommand && subCommand == (PresetCurrent >> 4) && clientOwner != nullptr &&
        client.load() != nullptr && channelSetting != channelStereo)
        updateLinkSettings(channelSetting);
}

void ThornvaleAudioProcessor::latencyChanged(int)
{
    setReportedLatency(computeLatency());
}

void ThornvaleAudioProcessor::deviceRemoved(UsbDevice* pedal)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pedal == clientOwner)
    {
        disconnectUsbClient();
    }

    // disconnectUsbClient has normally cleared device by now; this covers a device pointer that
    // was held without a client.
    if (pedal == device.load())
    {
        dropDevice(pedal);
        sendChangeMessage();
    }
}

void ThornvaleAudioProcessor::deviceStatusChanged(UsbDeviceDriver* driver)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* pedal = device.load();
    jassert(pedal == nullptr || driver == &pedal->getDriver());

    // The pedal let go (it reported Disconnected): every instance on it lets go too, freeing its
    // channel slot, so the editor shows no pedal selected and every role row is offered again;
    // choosing one connects anew. Keeping the clients would leave the slots taken by instances
    // that no longer stream, and no row could be chosen until each picked "Disconnect".
    if (pedal != nullptr && driver == &pedal->getDriver() && driver->getStatus() == modeNone)
    {
        if (client.load() != nullptr)
            disconnectUsbClient();
        else
            dropDevice(pedal);
        indicator = 0;
    }

    sendChangeMessage();
}

// Cancels the remaining tries. Callers skip it while reconnecting is set, since otherwise a try
// would cancel the ones after it.
void ThornvaleAudioProcessor::endReconnect()
{
    if (reconnectTriesLeft > 0)
    {
        reconnectTriesLeft = 0;
        stopTimer(reconnectTimer);
    }
}

void ThornvaleAudioProcessor::rememberDeviceForReconnect()
{
    JUCE_ASSERT_MESSAGE_THREAD

    updateLink = {};
    auto* pedal = device.load();
    auto* c = client.load();
    if (pedal == nullptr || c == nullptr)
        return;

    updateLink.name = c->getDeviceName();
    updateLink.channelSetting = channelSetting;
    updateLink.mode = pedal->getDriver().getStatus();
    updateLink.pedalboardMode = c->getPedalMode();
}

void ThornvaleAudioProcessor::reconnectAfterUpdate(int delayMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (updateLink.name.isNotEmpty())
        startTimer(updateReconnectTimer, juce::jmax(1, delayMs));
}

void ThornvaleAudioProcessor::forgetDeviceForReconnect()
{
    updateLink = {};
    stopTimer(updateReconnectTimer);
}

void ThornvaleAudioProcessor::reconnectSavedDevice()
{
    if (savedDevice.name.isEmpty())
        return;
    // Marks the call as automatic, so setUsbDevice does not take it for the user's choice and end
    // the reconnect.
    const juce::ScopedValueSetter<bool> inReconnect(reconnecting, true);
    setUsbDevice(savedDevice.name, savedDevice.mode, savedDevice.channelSetting, savedDevice.pedalboardMode);
}

void ThornvaleAudioProcessor::reconnectUpdatedDevice()
{
    const auto link = std::exchange(updateLink, {});
    if (link.name.isEmpty())
        return;
    const juce::ScopedValueSetter<bool> inReconnect(reconnecting, true);
    setUsbDevice(link.name, link.mode, link.channelSetting, link.pedalboardMode);
}
