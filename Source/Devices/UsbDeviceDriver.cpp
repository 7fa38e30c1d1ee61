#include "UsbDeviceDriver.h"
#include "UsbDeviceClient.h"
#include "UsbDeviceController.h"

using namespace SysexProtocol;

UsbDeviceDriver::UsbDeviceDriver(std::shared_ptr<Platform> platformToUse, const juce::String& pedalName,
                                 const juce::MidiDeviceInfo& inputInfo, const juce::MidiDeviceInfo& outputInfo)
    : platform(std::move(platformToUse)), deviceType(platform != nullptr ? platform->createAudioDeviceType() : nullptr),
      midiDevice(platform, inputInfo, outputInfo), name(pedalName)
{
    settings.addListener(this);
    midiDevice.addListener(this);
}

UsbDeviceDriver::~UsbDeviceDriver()
{
    stopTimer(linkTimer);
    // Both registrations go before ports and device are closed, so no message or settings change
    // reaches the driver while it is being taken down.
    midiDevice.removeListener(this);
    settings.removeListener(this);
    midiDevice.close();
    destroyAudioDevice();
}

//==============================================================================
void UsbDeviceDriver::connect(int mode)
{
    if (mode < modeControl || mode > modePedalboard)
    {
        jassertfalse;
        status = modeNone;
        return;
    }

    status = mode;
    channel = 0;
    letGo = false;
    if (deviceByte == 0)
        linkCountdown = linkCountdownReload;
    midiDevice.open();
    sendConnectRequest(mode);
}

void UsbDeviceDriver::sendConnectRequest(int mode)
{
    // The connect sub-commands follow the modes: Audio 1, Control 2, Pedalboard 3.
    switch (mode)
    {
        case modeAudio:
            sendSysExMessage(connectionCommand, ConnectAudio, nullptr, 0);
            break;
        case modeControl:
            sendSysExMessage(connectionCommand, ConnectControl, nullptr, 0);
            break;
        case modePedalboard:
            sendSysExMessage(connectionCommand, ConnectPedalboard, nullptr, 0);
            break;
        default:
            break;
    }
}

void UsbDeviceDriver::disconnect()
{
    // Sent whatever the status says (nothing goes out once the ports are closed): a pedal that
    // reported Disconnected may have connected again on its own before we let go, and its reply
    // is dropped below; the Disconnect leaves it disconnected either way.
    sendSysExMessage(connectionCommand, Disconnect, nullptr, 0);
    midiDevice.close();
    // What the pedal said before we let go is about a link that no longer exists: a connect
    // reply still queued would mark the pedal connected with its ports closed, and since only
    // the first instance of a pedal connects it, no joiner would ever ask again.
    midiDevice.discardQueued();
    destroyAudioDevice();
    status = modeNone;
    deviceByte = 0;
    linkCountdown = 0;
    letGo = true;
    stopTimer(linkTimer);
}

void UsbDeviceDriver::portsReplaced(const juce::MidiDeviceInfo& input, const juce::MidiDeviceInfo& output)
{
    const auto mode = status.load();
    midiDevice.setPorts(input, output);
    destroyAudioDevice();
    deviceByte = 0;
    status = modeNone;
    const bool inUse = controller != nullptr && controller->getNumClients() > 0;
    if (inUse && mode != modeNone)
        connect(mode);
}

void UsbDeviceDriver::sendSysExMessage(juce::uint8 command, juce::uint8 subCommand, const void* payload, int length)
{
    // A null payload is fine with length 0, as in the connect requests. Callers are not told when
    // a frame is dropped.
    if (!midiDevice.isOutputOpen() || length < 0 || (payload == nullptr && length > 0))
        return;
    midiDevice.sendMessageNow(buildFrame(deviceByte, makeCommandByte(command, channel), subCommand, payload, length));
}

//==============================================================================
void UsbDeviceDriver::incomingMidiMessage(MidiDevice*, const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    const bool isSysEx = message.getRawDataSize() > 0 && raw != nullptr && raw[0] == 0xF0;

    if (isSysEx)
    {
        const SysexMessage sysex(message);
        // A malformed frame ends here and does not reach the driver's listeners either; messages
        // other than SysEx skip this block and go straight to them.
        if (!sysex.valid)
            return;

        // With deviceByte 0, an announce from 5 stores 5 and goes no further; after that frames
        // from 5 pass, while those from 6 or 0 are dropped.
        if (sysex.deviceByte == 0 || sysex.deviceByte != deviceByte)
        {
            // The announce teaches the device byte once; nothing else passes before that.
            if (sysex.command == connectionCommand && sysex.subCommand == Announce && sysex.deviceByte != 0 &&
                deviceByte == 0)
                deviceByte = sysex.deviceByte;
            return;
        }

        // Traffic only refreshes a countdown that is running; one at 0 stays off.
        if (linkCountdown != 0)
            linkCountdown = linkCountdownReload;

        // Handled before delivery, so clients that receive the frame already find the new mode,
        // channel and firmware version in the driver.
        if (sysex.command == connectionCommand)
            handleConnectionMessage(sysex);

        if (controller != nullptr)
        {
            // Keeps the controller's idea of the pedal's switch current, since its arbitration
            // compares against it. A frame without a value byte counts as off.
            if (sysex.command == paramChangeCommand && sysex.payloadSize >= 1 && sysex.payload[0] == bypassParameter)
                controller->setPedalBypass(sysex.payloadSize >= 2 && sysex.payload[1] != 0);

            deliverToClients(sysex);
        }
    }

    listeners.call([this, &message](Listener& l) { l.incomingMidiMessage(this, message); });
}

void UsbDeviceDriver::deliverToClients(const SysexMessage& message)
{
    const auto code = completionCode(message.command, message.subCommand);
    if (message.channel == (getChannel() & 0x0F))
    {
        if (message.command == paramChangeCommand)
            controller->notePedalValues(message.payload, message.payloadSize);
        else if (message.command == presetCommand && (message.subCommand & 0xF0) == PresetCurrent)
            controller->notePedalRecord(message.payload, message.payloadSize);
    }

    // A listener may make an instance leave; only clients still on the list are told.
    for (auto* client : controller->getClients())
    {
        if (controller->findEntry(client) == nullptr)
            continue;
        SysexMessage copy(message.message);
        client->callListeners([&copy](UsbDeviceClient::ClientListener& l) { l.incomingMidiMessage(copy); });
        if (controller->findEntry(client) == nullptr)
            continue;
        client->callListeners([&message, code](UsbDeviceClient::ClientListener& l)
                              { l.incomingMidiMessageComplete(message.command, code); });
    }
}

void UsbDeviceDriver::acceptConnectReply(const SysexMessage& message)
{
    const auto mode = message.subCommand == ConnectAudio     ? modeAudio
                      : message.subCommand == ConnectControl ? modeControl
                                                             : modePedalboard;
    status = mode;
    channel = message.channel;
    firmwareVersion = decodeFirmwareVersion(message.payload, message.payloadSize);
    // Before the audio opens and before notifyConnected, whose automatic measurement looks at
    // the extra latency the first stream holds.
    applyRoleLatency();

    // Control carries no audio; the other roles open the pedal's audio device.
    if (mode == modeControl)
        destroyAudioDevice();
    else
        enableAudio();

    notifyConnected();
    notifyStatusChanged();
}

void UsbDeviceDriver::applyRoleLatency()
{
    if (controller == nullptr)
        return;

    const auto extraLatency = getExtraLatencyForRole();
    for (int i = 0; i < controller->getNumClients(); ++i)
        if (controller->getClient(i)->getStream().getRequestedParameters().extraLatency != extraLatency)
        {
            settingsChanged();
            return;
        }
}

int UsbDeviceDriver::getExtraLatencyForRole() const
{
    // A Pedalboard pair's audio takes the same loop through the pedal as an Audio instance's
    // (what the OUT instance sends comes back to the IN instance through it): without the
    // measured figure the IN instance's return lands that much later than it reports.
    return settings.extraLatency.get();
}

void UsbDeviceDriver::handleConnectionMessage(const SysexMessage& message)
{
    switch (message.subCommand)
    {
        case ConnectAudio:
        case ConnectControl:
        case ConnectPedalboard:
            // After we let go, a reply (one that crossed our Disconnect, or a pedal that
            // reconnects on its own) would mark the pedal connected, its audio device open, for
            // no instance; nothing would ever disconnect it.
            if (!letGo)
                acceptConnectReply(message);
            break;

        case Disconnected:
            status = modeNone;
            destroyAudioDevice();
            notifyStatusChanged();
            break;

        case Calibrate:
            if (controller != nullptr)
                controller->triggerLatencyCalibration();
            break;

        default:
            break;
    }
}

//==============================================================================
void UsbDeviceDriver::enableAudio()
{
    // An existing device is kept, so going from Audio to Pedalboard does not interrupt it.
    if (audioDevice != nullptr || deviceType == nullptr)
        return;

    // JUCE requires a scan before a device type can create devices.
    deviceType->scanForDevices();
    // The pedal's identity serves as both output and input device name, so the audio device must
    // be listed under exactly that name.
    audioDevice.reset(deviceType->createDevice(name, name));
    if (audioDevice == nullptr)
        return;

    // "Same as host" (0) means the block size the streams run with; before any host has
    // prepared, the device idles at its idle size until a stream reopens it.
    auto bufferSize = settings.blockSize.get();
    if (bufferSize == 0)
    {
        auto* first = controller != nullptr ? controller->getFirstClient() : nullptr;
        bufferSize = first != nullptr && first->getStream().hasStreamFormat() ? first->getStream().getDeviceBlockSize()
                                                                              : idleBufferSize;
    }
    openAudioDevice(sampleRate, bufferSize);
    startAudioDevice();

    if (audioDevice->isOpen())
    {
        // The stream can only be asked once the device is open. A result of 0 means no latency is
        // known and is not reported.
        const auto latency = computeFirstClientLatency();
        if (latency > 0 && latency != lastLatency)
            notifyLatencyChanged(latency);
    }
}

// The first client's stream stands for the whole pedal; 0 is returned when there is no client or
// its host has not prepared it yet.
int UsbDeviceDriver::computeFirstClientLatency() const
{
    auto* first = controller != nullptr ? controller->getFirstClient() : nullptr;
    if (first == nullptr || !first->getStream().hasStreamFormat())
        return 0;
    return first->getStream().getStreamLatency();
}

void UsbDeviceDriver::applySettingsToStream(UsbDeviceClient& client)
{
    auto& stream = client.getStream();
    stream.setRequestedSettings(settings.blockSize.get(), settings.inAdjust.get(), settings.outAdjust.get(),
                                getExtraLatencyForRole());
    stream.setRequestedResampleQuality(settings.resampleQuality.get());
    stream.updateAudioParameters(stream.getState() != AudioIODeviceSource::stopped);
    stream.setSpeedControl(settings.ascEnabled.get() != 0);
    stream.updateAudioParameters(true);
}

void UsbDeviceDriver::openAudioDevice(int rate, int bufferSize)
{
    if (audioDevice == nullptr)
        return;

    juce::BigInteger ins, outs;
    // The numbers are read as bit masks, one bit per channel: 3 would enable channels 0 and 1.
    ins = inputChannels;
    outs = outputChannels;
    (void)audioDevice->open(ins, outs, (double)rate, bufferSize);
}

void UsbDeviceDriver::startAudioDevice()
{
    if (audioDevice == nullptr)
        return;

    // Covers a device that was closed as well as one that refused the requested format. If this
    // attempt fails too, nothing is started.
    if (!audioDevice->isOpen())
        openAudioDevice(sampleRate, idleBufferSize);

    if (audioDevice->isOpen())
    {
        // Streams are activated before the device starts, so the first callback already finds them
        // ready.
        if (controller != nullptr)
            for (int i = 0; i < controller->getNumClients(); ++i)
                controller->getClient(i)->getStream().activate();
        audioDevice->start(this);
    }
}

// Keeps the device object so that a stream can reopen it with another format; destroyAudioDevice
// gives it up altogether.
void UsbDeviceDriver::closeAudioDevice()
{
    if (audioDevice == nullptr)
        return;
    audioDevice->stop();
    audioDevice->close();
}

void UsbDeviceDriver::destroyAudioDevice()
{
    // Makes repeated calls harmless: disconnect, a Disconnected message and the destructor may
    // each get here.
    if (audioDevice == nullptr)
        return;
    audioDevice->stop();
    audioDevice->close();
    audioDevice.reset();
}

//==============================================================================
void UsbDeviceDriver::notifyConnected()
{
    listeners.call([this](Listener& l) { l.deviceConnected(this); });
    // Only the first instance hears it (and measures the loop when it has no extra latency yet).
    if (controller != nullptr)
        if (auto* first = controller->getFirstClient())
            first->deviceConnected(status.load());
}

void UsbDeviceDriver::notifyStatusChanged()
{
    listeners.call([this](Listener& l) { l.deviceStatusChanged(this); });
}

void UsbDeviceDriver::notifyLatencyChanged(int)
{
    // The argument is ignored; the value is computed afresh, so everyone is told the same, current
    // number.
    const int latency = computeFirstClientLatency();
    if (controller != nullptr)
    {
        for (auto* client : controller->getClients())
            if (controller->findEntry(client) != nullptr)
                client->callListeners([latency](UsbDeviceClient::ClientListener& l) { l.latencyChanged(latency); });
    }
    listeners.call([latency](Listener& l) { l.deviceLatencyChanged(latency); });
    lastLatency = latency;
}

void UsbDeviceDriver::settingsChanged()
{
    if (controller != nullptr)
        for (int i = 0; i < controller->getNumClients(); ++i)
            applySettingsToStream(*controller->getClient(i));

    const auto latency = computeFirstClientLatency();
    // With lastLatency at 512, another 512 stays quiet while 640 is reported and remembered. A 0
    // is skipped without touching lastLatency.
    if (latency > 0 && latency != lastLatency)
        notifyLatencyChanged(latency);
}

void UsbDeviceDriver::timerCallback(int timerId)
{
    // Link supervision is off: nothing starts the timer (see linkTimer).
    juce::ignoreUnused(timerId);
}

//==============================================================================
void UsbDeviceDriver::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                       float* const* outputChannelData, int numOutputChannels,
                                                       int numSamples,
                                                       const juce::AudioIODeviceCallbackContext& context)
{
    audioCallbacks.fetch_add(1, std::memory_order_relaxed);

    // Outputs that no client writes are cleared: the pedal never plays stale buffer contents.
    for (int ch = 0; ch < numOutputChannels; ++ch)
        if (outputChannelData[ch] != nullptr)
            juce::FloatVectorOperations::clear(outputChannelData[ch], numSamples);

    const auto mode = status.load(std::memory_order_acquire);
    if (controller == nullptr || (mode != modeAudio && mode != modePedalboard))
        return;

    const UsbDeviceController::AudioReader reader(*controller);
    const auto& routing = reader.get();

    // One device channel k for a mono entry: its input k and its output k, as channel 0.
    auto callMono = [&](UsbDeviceClient* client, int k)
    {
        const float* in[1] = {k < numInputChannels ? inputChannelData[k] : nullptr};
        float* out[1] = {k < numOutputChannels ? outputChannelData[k] : nullptr};
        client->getStream().audioDeviceIOCallbackWithContext(in, in[0] != nullptr ? 1 : 0, out,
                                                             out[0] != nullptr ? 1 : 0, numSamples, context);
    };

    for (int i = 0; i < routing.count; ++i)
    {
        auto* client = routing.clients[(size_t)i];
        switch (UsbDeviceController::routeOf(routing, mode, i))
        {
            case channelStereo:
                client->getStream().audioDeviceIOCallbackWithContext(
                    inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples, context);
                break;
            case channelMonoLeft:
                callMono(client, 0);
                break;
            case channelMonoRight:
                callMono(client, 1);
                break;
            default:
                break;
        }
    }
}
