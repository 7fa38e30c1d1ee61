// Arbitrary messages from a pedal, through its driver, into a plug-in instance attached to it in
// Audio or Control mode: nothing may crash, and a value the pedal reports must never be sent back
// to it. Values from the pedal are applied under the link suspension, so the only ParamChange an
// incoming message may cause is the mono instance switching its links off after a whole preset
// (PresetCurrent) arrived; anything else is an echo and aborts.
//
// Input layout: byte 0 picks the attachment (bits 0-1: Audio stereo, Audio mono left, Control
// stereo, Control mono right) and how the rest is read (bit 2 clear: raw MIDI bytes cut into
// messages as a MIDI input would; set: chunks of a length byte and that many bytes, each sent as
// the payload of a frame with the pedal's header and device byte, so that most inputs reach the
// instance).

#include "FuzzSupport.h"

#include "PluginProcessor.h"
#include "Platform/Platform.h"

#include <cstdlib>

using namespace SysexProtocol;

namespace
{
const juce::String pedalName{"KVO-0001"};
constexpr juce::uint8 pedalDeviceByte = 33;

/** A pedal that is only its two MIDI ports. What the computer sends is recorded at once (no
    thread in between, so an iteration needs no waiting); the fuzzer speaks for the pedal. Its
    audio device is listed but cannot be opened, so no device thread runs. */
class RecordingPlatform : public Platform
{
public:
    std::vector<juce::MidiMessage> sent;

    juce::Array<juce::MidiDeviceInfo> getMidiInputs() override { return {{pedalName + " MIDI 1", "fuzz:in"}}; }
    juce::Array<juce::MidiDeviceInfo> getMidiOutputs() override { return {{pedalName + " MIDI 1", "fuzz:out"}}; }

    std::unique_ptr<MidiInputPort> openMidiInput(const juce::String&, juce::MidiInputCallback*) override
    {
        return std::make_unique<SilentInput>();
    }

    std::unique_ptr<MidiOutputPort> openMidiOutput(const juce::String&) override
    {
        return std::make_unique<RecordingOutput>(*this);
    }

    std::unique_ptr<juce::AudioIODeviceType> createAudioDeviceType() override
    {
        return std::make_unique<ListedOnlyAudio>();
    }

private:
    struct SilentInput : MidiInputPort
    {
        void start() override {}
        void stop() override {}
    };

    struct RecordingOutput : MidiOutputPort
    {
        explicit RecordingOutput(RecordingPlatform& p) : platform(p) {}
        void sendMessageNow(const juce::MidiMessage& message) override { platform.sent.push_back(message); }
        RecordingPlatform& platform;
    };

    struct ListedOnlyAudio : juce::AudioIODeviceType
    {
        ListedOnlyAudio() : juce::AudioIODeviceType("Fuzz pedal") {}
        void scanForDevices() override {}
        juce::StringArray getDeviceNames(bool) const override { return {pedalName}; }
        int getDefaultDeviceIndex(bool) const override { return 0; }
        int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return -1; }
        bool hasSeparateInputsAndOutputs() const override { return false; }
        juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override { return nullptr; }
    };
};

const char* const userParameters[] = {"adcLink", "dacLink", "adcL", "adcR", "dacL", "dacR", "mixWet", "bypass"};

/** One instance and the pedal, made once for the whole run. */
struct Rig
{
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    // the fresh instance's values, normalised, in the order of userParameters
    std::vector<float> freshValues;

    Rig()
    {
        Platform::setCurrent(platform);
        processor = std::make_unique<ThornvaleAudioProcessor>();
        for (const auto* id : userParameters)
            freshValues.push_back(processor->findParameter(id)->getNormalisedValue());
        processor->prepareToPlay(44100.0, 256);
        processor->getRegistry().scanForDevices();
        if (processor->getRegistry().findDevice(pedalName) == nullptr)
            std::abort();
    }
};

Rig& rig()
{
    // Lives for the whole run (and is reachable, so no leak report).
    static auto* instance = new Rig();
    return *instance;
}

juce::MidiMessage pedalFrame(int command, int channel, int sub, const juce::uint8* payload, int size)
{
    juce::MemoryBlock data;
    data.append(header, headerSize);
    const juce::uint8 tail[] = {pedalDeviceByte, (juce::uint8)((command << 4) | (channel & 0x0F)),
                                (juce::uint8)(sub & 0x7F)};
    data.append(tail, sizeof(tail));
    if (size > 0)
        data.append(payload, (size_t)size);
    return juce::MidiMessage::createSysExMessage(data.getData(), (int)data.getSize());
}

bool isParamChange(const juce::MidiMessage& m)
{
    const auto* raw = m.getRawData();
    return m.getRawDataSize() >= frameOverhead && raw[0] == 0xF0 && (raw[7] >> 4) == paramChangeCommand;
}

/** Whether a frame the instance sent is the mono instance switching a link off. */
bool isLinkOff(const juce::MidiMessage& m)
{
    const auto* raw = m.getRawData();
    return m.getRawDataSize() == frameOverhead + 2 && (raw[9] == 108 || raw[9] == 115) && raw[10] == 0;
}

bool isPresetCurrent(const juce::MidiMessage& m)
{
    const auto* raw = m.getRawData();
    return m.getRawDataSize() >= frameOverhead && raw[0] == 0xF0 && (raw[7] >> 4) == presetCommand &&
           (raw[8] & 0xF0) == PresetCurrent;
}

/** Hands one message to the driver as its MIDI input would (message thread) and checks what the
    instance sent in answer. */
void deliver(Rig& r, UsbDeviceDriver& driver, const juce::MidiMessage& message, bool mono)
{
    r.platform->sent.clear();
    driver.incomingMidiMessage(nullptr, message);

    for (const auto& answer : r.platform->sent)
        if (isParamChange(answer) && !(mono && isPresetCurrent(message) && isLinkOff(answer)))
            std::abort(); // a value from the pedal went back to it
    r.platform->sent.clear();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureFuzzEnvironment();
    if (size == 0)
        return 0;

    auto& r = rig();
    auto& p = *r.processor;
    auto& driver = p.getRegistry().findDevice(pedalName)->getDriver();

    struct Attachment
    {
        int mode, channels;
    };
    const Attachment attachments[] = {{modeAudio, channelStereo},
                                      {modeAudio, channelMonoLeft},
                                      {modeControl, channelStereo},
                                      {modeControl, channelMonoRight}};
    const auto attachment = attachments[data[0] & 3];
    const bool framed = (data[0] & 4) != 0;
    const bool mono = attachment.channels != channelStereo;
    ++data;
    --size;

    // Every input starts from the same values; with no pedal attached nothing is sent.
    for (size_t i = 0; i < r.freshValues.size(); ++i)
        p.findParameter(userParameters[i])->setValueNotifyingHost(r.freshValues[i]);
    p.getParameterState().updateParameters();

    // Attach, and let the pedal announce itself and answer the connect request.
    p.setUsbDevice(pedalName, attachment.mode, attachment.channels, -1);
    if (p.getClient() == nullptr)
        std::abort();
    const juce::uint8 version[] = {0, 1, 0, 2, 0, 3};
    const auto reply = attachment.mode == modeAudio ? ConnectAudio : ConnectControl;
    driver.incomingMidiMessage(nullptr, pedalFrame(connectionCommand, 0, Announce, nullptr, 0));
    driver.incomingMidiMessage(nullptr, pedalFrame(connectionCommand, 0, reply, version, 6));
    if (driver.getStatus() != attachment.mode)
        std::abort();

    if (framed)
    {
        for (size_t position = 0; position < size;)
        {
            const auto length = juce::jmin<size_t>(data[position], size - position - 1);
            const auto* chunk = data + position + 1;
            position += 1 + length;
            if (length < 2)
                continue;
            juce::HeapBlock<juce::uint8> payload(length);
            for (size_t i = 0; i < length; ++i)
                payload[i] = (juce::uint8)(chunk[i] & 0x7F);
            // Chunk: command byte (command and channel), sub-command, payload.
            deliver(r, driver,
                    pedalFrame(payload[0] >> 4, payload[0] & 0x0F, payload[1], payload.get() + 2, (int)length - 2),
                    mono);
        }
    }
    else
    {
        forEachMidiMessage(data, size, [&](const juce::MidiMessage& message) { deliver(r, driver, message, mono); });
    }

    // Let go: the next input attaches afresh.
    p.disconnectUsbClient();
    if (p.getClient() != nullptr || driver.getStatus() != modeNone)
        std::abort();
    r.platform->sent.clear();
    return 0;
}
