#pragma once

#include "DeviceModes.h"
#include "MidiDevice.h"
#include "SysexMessage.h"
#include "Settings/DeviceSettings.h"

#include <atomic>

class UsbDeviceController;
class UsbDeviceClient;

/** The single owner of everything that talks to one pedal: its MIDI ports, its audio device, its
    settings and the protocol state (learned device byte, stored channel, firmware version).

    Everything runs on the message thread except audioDeviceIOCallbackWithContext, which runs on
    the pedal's audio device thread: it reads the status, the controller's split flag and its
    routing snapshot, and calls the streams of the clients sharing the pedal.
*/
class UsbDeviceDriver : public juce::AudioIODeviceCallback,
                        public MidiDevice::Listener,
                        public DeviceSettings::Listener,
                        public juce::MultiTimer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void deviceStatusChanged(UsbDeviceDriver*) {}
        virtual void deviceConnected(UsbDeviceDriver*) {}
        virtual void incomingMidiMessage(UsbDeviceDriver*, const juce::MidiMessage&) {}
        virtual void deviceLatencyChanged(int) {}
    };

    enum TimerIds
    {
        /** Link supervision. Never started: the pedal is not required to answer KeepAlive, so a
            countdown would drop a healthy pedal that merely stays quiet; an unplugged pedal is
            found by the registry scan and a pedal that lets go says Disconnected. */
        linkTimer = 1
    };

    static constexpr juce::uint8 linkCountdownReload = 10;
    static constexpr int defaultSampleRate = 44100;
    static constexpr int defaultIdleBufferSize = 256;

    UsbDeviceDriver(std::shared_ptr<Platform> platform, const juce::String& name, const juce::MidiDeviceInfo& inputInfo,
                    const juce::MidiDeviceInfo& outputInfo);
    ~UsbDeviceDriver() override;

    //==============================================================================
    /** Takes the pedal in a mode: status := mode, stored channel := 0, opens the MIDI ports and
        sends the connect request. A mode outside 1..3 leaves status 0 and does nothing else. */
    void connect(int mode);
    /** Lets go of the pedal: Disconnect (when the status is not none), ports and audio closed,
        status, device byte and link countdown cleared. */
    void disconnect();
    /** The pedal was unplugged and plugged in again between two scans: its ports are new ones
        (the old handles are dead). The driver lets go of the old ports and audio device and, when
        it was connected, connects again in the same mode, so the instances on it get their stream
        and messages back without anyone choosing the pedal again. */
    void portsReplaced(const juce::MidiDeviceInfo& input, const juce::MidiDeviceInfo& output);
    /** Sends only the connect request for a mode (a role change of a connected pedal). */
    void sendConnectRequest(int mode);

    /** Builds one frame (learned device byte, command and stored channel + 1, sub-command,
        payload) and sends it at once; dropped when the output is not open. */
    void sendSysExMessage(juce::uint8 command, juce::uint8 subCommand, const void* payload, int length);

    /** Validates and acts on one incoming message (message thread, from MidiDevice). */
    void incomingMidiMessage(MidiDevice*, const juce::MidiMessage& message) override;

    //==============================================================================
    void enableAudio();
    void openAudioDevice(int sampleRate, int bufferSize);
    void startAudioDevice();
    /** Stops, closes and destroys the audio device. */
    void destroyAudioDevice();
    /** Stops and closes the audio device; it stays created. */
    void closeAudioDevice();

    /** The controller of the same pedal (its record sets it). */
    void setController(UsbDeviceController* c) noexcept { controller = c; }
    UsbDeviceController* getController() const noexcept { return controller; }
    /** Copies the pedal's settings into a client's stream and applies them. */
    void applySettingsToStream(UsbDeviceClient& client);
    /** The extra latency the streams run with in the current role: the stored "extraLatency"
        (the pedal's loop as measured in Audio), in a Pedalboard pair too, whose audio takes the
        same loop. A connect never changes the stored figure. */
    int getExtraLatencyForRole() const;
    /** The first client's stream latency, or 0 without a client or before the host prepared. */
    int computeFirstClientLatency() const;

    void notifyConnected();
    void notifyStatusChanged();
    void notifyLatencyChanged(int unused);

    void settingsChanged() override;

    //==============================================================================
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    void timerCallback(int timerId) override;

    //==============================================================================
    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }

    const juce::String& getName() const noexcept { return name; }
    int getStatus() const noexcept { return status.load(); }
    juce::uint8 getDeviceByte() const noexcept { return deviceByte; }
    juce::uint8 getLinkCountdown() const noexcept { return linkCountdown; }
    int getChannel() const noexcept { return channel; }
    /** Meaningful only while connected; 0 when the reply carried no complete version. */
    int getFirmwareVersion() const noexcept { return firmwareVersion; }
    int getSampleRate() const noexcept { return sampleRate; }
    void setSampleRate(int newRate) noexcept { sampleRate = newRate; }
    int getLastLatency() const noexcept { return lastLatency; }

    juce::ValueTree& getSettingsTree() noexcept { return settingsTree; }
    DeviceSettings& getSettings() noexcept { return settings; }
    MidiDevice& getMidiDevice() noexcept { return midiDevice; }
    juce::AudioIODevice* getAudioDevice() const noexcept { return audioDevice.get(); }

    /** Device callbacks run so far (audio thread writes; any thread reads). */
    juce::int64 getAudioCallbackCount() const noexcept { return audioCallbacks.load(); }

private:
    void handleConnectionMessage(const SysexMessage& message);
    /** Every client on the controller's list hears an accepted frame, then its completion. */
    void deliverToClients(const SysexMessage& message);
    /** A reply to our connect request: the pedal's role, channel and firmware version. */
    void acceptConnectReply(const SysexMessage& message);
    /** After a change of role: streams still holding the other role's extra latency get the
        settings again (and the host hears the new latency). */
    void applyRoleLatency();

    int lastLatency = -1;
    UsbDeviceController* controller = nullptr;
    juce::ValueTree settingsTree{DeviceSettings::deviceType};
    DeviceSettings settings{settingsTree};
    std::shared_ptr<Platform> platform;
    std::unique_ptr<juce::AudioIODeviceType> deviceType;
    // created, opened, started and destroyed on the message thread; calls back on its own thread
    std::unique_ptr<juce::AudioIODevice> audioDevice;
    MidiDevice midiDevice;
    juce::uint8 deviceByte = 0;
    juce::uint8 linkCountdown = 0;
    // Message thread. Set when we let go of the pedal, cleared by the next connect: a connect
    // reply in between answers nothing we asked and is ignored.
    bool letGo = false;
    juce::ListenerList<Listener> listeners;
    // written: message thread; read: audio device thread
    std::atomic<int> status{modeNone};
    const juce::String name;
    int channel = 1;
    int firmwareVersion = 0;
    int inputChannels = 3;
    int outputChannels = 3;
    int sampleRate = defaultSampleRate;
    int idleBufferSize = defaultIdleBufferSize;
    // written: audio device thread; read: any thread
    std::atomic<juce::int64> audioCallbacks{0};

    JUCE_DECLARE_NON_COPYABLE(UsbDeviceDriver)
};
