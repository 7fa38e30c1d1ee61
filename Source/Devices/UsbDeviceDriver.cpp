#include "UsbDeviceDriver.h"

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
    if (status.load() != modeNone)
        sendSysExMessage(connectionCommand, Disconnect, nullptr, 0);
    midiDevice.close();
    destroyAudioDevice();
    status = modeNone;
    deviceByte = 0;
    linkCountdown = 0;
    stopTimer(linkTimer);
}

void UsbDeviceDriver::sendSysExMessage(juce::uint8 command, juce::uint8 subCommand, const void* payload, int length)
{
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
        if (!sysex.valid)
            return;

        if (sysex.deviceByte == 0 || sysex.deviceByte != deviceByte)
        {
            // The announce teaches the device byte once; nothing else passes before that.
            if (sysex.command == connectionCommand && sysex.subCommand == Announce && sysex.deviceByte != 0 &&
                deviceByte == 0)
                deviceByte = sysex.deviceByte;
            return;
        }

        if (linkCountdown != 0)
            linkCountdown = linkCountdownReload;

        if (sysex.command == connectionCommand)
            handleConnectionMessage(sysex);

        // Next step: a ParamChange of the bypass parameter sets the controller's pedal bypass
        // state, and every client hears the message and its completion code. The list is empty.
    }

    listeners.call([this, &message](Listener& l) { l.incomingMidiMessage(this, message); });
}

void UsbDeviceDriver::acceptConnectReply(const SysexMessage& message)
{
    const auto mode = message.subCommand == ConnectAudio     ? modeAudio
                      : message.subCommand == ConnectControl ? modeControl
                                                             : modePedalboard;
    status = mode;
    channel = message.channel;
    firmwareVersion = decodeFirmwareVersion(message.payload, message.payloadSize);

    // Control carries no audio; the other roles open the pedal's audio device.
    if (mode == modeControl)
        destroyAudioDevice();
    else
        enableAudio();

    notifyConnected();
    notifyStatusChanged();

    if (mode == modePedalboard)
        settings.extraLatency.setValue(0, nullptr);
}

void UsbDeviceDriver::handleConnectionMessage(const SysexMessage& message)
{
    switch (message.subCommand)
    {
        case ConnectAudio:
        case ConnectControl:
        case ConnectPedalboard:
            acceptConnectReply(message);
            break;

        case Disconnected:
            status = modeNone;
            destroyAudioDevice();
            notifyStatusChanged();
            break;

        case Calibrate:
            // CalibrateNow: every client starts a latency measurement (next step; no clients yet).
            break;

        default:
            break;
    }
}

//==============================================================================
void UsbDeviceDriver::enableAudio()
{
    if (audioDevice != nullptr || deviceType == nullptr)
        return;

    deviceType->scanForDevices();
    audioDevice.reset(deviceType->createDevice(name, name));
    if (audioDevice == nullptr)
        return;

    openAudioDevice(sampleRate, settings.blockSize.get());
    startAudioDevice();
    // With clients, the first client's stream latency + 56 would be announced here when changed.
}

void UsbDeviceDriver::openAudioDevice(int rate, int bufferSize)
{
    if (audioDevice == nullptr)
        return;

    juce::BigInteger ins, outs;
    ins = inputChannels;
    outs = outputChannels;
    (void)audioDevice->open(ins, outs, (double)rate, bufferSize);
}

void UsbDeviceDriver::startAudioDevice()
{
    if (audioDevice == nullptr)
        return;

    if (!audioDevice->isOpen())
        openAudioDevice(sampleRate, idleBufferSize);

    if (audioDevice->isOpen())
        audioDevice->start(this); // every client's stream is set active first (next step)
}

void UsbDeviceDriver::destroyAudioDevice()
{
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
    // The first client is told deviceConnected (and may start a calibration): next step.
}

void UsbDeviceDriver::notifyStatusChanged()
{
    listeners.call([this](Listener& l) { l.deviceStatusChanged(this); });
}

void UsbDeviceDriver::notifyLatencyChanged(int)
{
    // L is the first client's stream latency + 56; 0 while there is no client.
    int latency = 0;
    listeners.call([latency](Listener& l) { l.deviceLatencyChanged(latency); });
    lastLatency = latency;
}

void UsbDeviceDriver::settingsChanged()
{
    // Each client's stream takes the new settings and the latency is re-announced when it
    // changed: both need clients (next step).
}

void UsbDeviceDriver::timerCallback(int timerId)
{
    // Link supervision is off: nothing starts the timer (see linkTimer).
    juce::ignoreUnused(timerId);
}

//==============================================================================
void UsbDeviceDriver::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputChannelData,
                                                       int numOutputChannels, int numSamples,
                                                       const juce::AudioIODeviceCallbackContext&)
{
    audioCallbacks.fetch_add(1, std::memory_order_relaxed);

    // Outputs that no client writes are cleared: the pedal never plays stale buffer contents.
    for (int ch = 0; ch < numOutputChannels; ++ch)
        if (outputChannelData[ch] != nullptr)
            juce::FloatVectorOperations::clear(outputChannelData[ch], numSamples);

    // Routing to the clients by status and split flag comes with the clients (next step); with
    // status 0 or 1 nobody is called in any case.
    (void)status.load(std::memory_order_acquire);
}
