#pragma once

#include "Devices/UsbDevice.h"
#include "Online/OnlineUpdater.h"
#include "PresetFormat.h"
#include "Settings/GlobalSettings.h"
#include "Devices/UsbDeviceManager.h"
#include "StateArbiter.h"
#include "Utilities/AudioValue.h"
#include "Utilities/AudioValueTreeState.h"
#include "Utilities/CircularAudioBuffer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <memory>

/** Folders and files of the plug-in under the user's application-data folder. */
namespace VellicorFiles
{
/** ".../Audio/Presets/Quorrel-Vantix/Vellicor/" under the user application-data folder. */
juce::File getSettingsDirectory();
juce::File getUserPresetDirectory();
/** The newest "KVO-*-settings.xml" in a folder, or a non-existent File. */
juce::File findNewestDeviceSettingsFile(const juce::File& folder);
/** The "DEVICE" tree of a settings file, or a fresh one when the file is missing or unusable. */
juce::ValueTree loadDeviceSettingsTree(const juce::File& file);
} // namespace VellicorFiles

/** The object the host creates for each plug-in instance.

    Owns the parameter model, the preset state and the saved-state logic, holds the shared pedal
    registry, and on the audio thread mixes the pedal's returned ("wet") signal with a latency-
    compensated copy of the input ("dry"), with per-block smoothed gains for the dry/wet balance,
    the bypass switch and changes of latency.
*/
class ThornvaleAudioProcessor : public juce::AudioProcessor,
                                public AudioValueTreeState::Listener,
                                public juce::MultiTimer,
                                public UsbDevice::Holder,
                                public UsbDeviceDriver::Listener,
                                public UsbBaseDeviceManager<UsbDevice>::Listener,
                                public UsbDeviceClient::ClientListener,
                                public juce::ChangeBroadcaster
{
public:
    ThornvaleAudioProcessor();
    ~ThornvaleAudioProcessor() override;

    static constexpr const char* pluginName = "Vellicor";
    // The project version set in CMakeLists.txt: one source for the build and the saved state.
    static constexpr const char* versionString = VELLICOR_VERSION_STRING;
    /** The dry delay line before the first prepareToPlay. */
    static constexpr int initialDryDelayCapacity = 32768;
    /** The most the dry delay line holds per channel (8 MiB per channel, 47 s at 44.1 kHz): enough
        for the largest latency any pedal setting gives at host blocks up to 131072 samples. A
        latency beyond it (larger blocks only) is clamped on the dry path. */
    static constexpr int maximumDryDelayCapacity = 1 << 21;
    /** The largest latency the pedal path can report at this host block size: the pedal's block
        size, the two buffer adjusts and the extra latency at the ends of their ranges. */
    static int maximumLatencyFor(int hostBlockSize);
    /** What prepareToPlay gives the dry delay line for this block size: the block plus the largest
        latency, up to maximumDryDelayCapacity. */
    static int dryDelayCapacityFor(int blockSize);
    int getDryDelayCapacity() const noexcept { return dryDelayLine->getCapacity(); }
    static constexpr int dryBlockSpare = 32;
    // What the pedal's latency adds beyond the rings and the measured loop (the stream's own figure).
    static constexpr int fixedLatency = AudioIODeviceSource::fixedLatency;

    enum TimerIds
    {
        reconnectTimer = 1,
        onlineCheckTimer = 2,
        blockSizeWatchTimer = 3,
        updateReconnectTimer = 4
    };

    //==============================================================================
    const juce::String getName() const override { return pluginName; }
    /** Mono or stereo, the same on both sides: what the pedal path processes. */
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsDoublePrecisionProcessing() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** From any thread: the audio buffers are set up at once; the stream through the pedal and
        the reported latency follow on the message thread. */
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    /** The processing path; bypassed is true when the host bypasses the plug-in. Audio thread. */
    void processBlockEx(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed);

    //==============================================================================
    int getNumPrograms() override;
    int getCurrentProgram() override;
    /** Any thread: off the message thread the number is only stored and the next poll of the
        parameter state loads it. Numbers outside the program list are ignored. */
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    /** Selects a program: 0 is the pedal's own preset memory (its mirror), then the factory and
        the user presets. Message thread. */
    void setProgram(int program);
    /** Loads a preset into the parameters as internal writes; bypass -1 leaves the switch alone.
        Message thread. */
    void setProgram(const PresetFormat* preset, int program, const juce::String& name, bool modified, int bypass);
    /** The current preset values (and the name, when not empty) as a new object. */
    juce::var getParameters(const juce::String& name) const;
    using juce::AudioProcessor::getParameters;

    //==============================================================================
    // The device link (message thread)
    /** Attaches to the pedal named `name` in a role and channel setting, or changes the role or
        channels on the pedal in use. A name that matches no present pedal only records the
        channel setting. */
    void setUsbDevice(const juce::String& name, int mode, int channelSetting, int pedalModeConfig);
    /** Lets go of the pedal; the last instance to leave makes the driver disconnect. */
    void disconnectUsbClient();
    /** Pushes the current state to the pedal as PresetWriteCurrent; nothing happens without one. */
    void sendStateToDevice();
    /** Switches both links off unless the setting is stereo. */
    void updateLinkSettings(int channelSetting);

    UsbDeviceClient* getClient() const noexcept { return client.load(); }
    int getPreviousChannelSetting() const noexcept { return previousChannelSetting; }
    bool isIgnoringOutputLevels() const noexcept { return ignoreOutputLevels; }
    juce::uint8 getIndicator() const noexcept { return indicator; }

    // UsbDeviceClient::ClientListener (the driver's callbacks of the same names keep their
    // empty defaults: the processor hears the pedal through its client)
    using UsbDeviceDriver::Listener::deviceConnected;
    using UsbDeviceDriver::Listener::incomingMidiMessage;
    void deviceConnected() override;
    void incomingMidiMessage(SysexMessage& message) override;
    void incomingMidiMessageComplete(unsigned char command, unsigned char subCommand) override;
    void latencyChanged(int) override;
    // UsbBaseDeviceManager<UsbDevice>::Listener
    void deviceRemoved(UsbDevice* pedal) override;
    // UsbDeviceDriver::Listener
    void deviceStatusChanged(UsbDeviceDriver* driver) override;

    static juce::String getUserPresetPath();
    static juce::String getDeviceSettingsPath();

    int getAppliedProgram() const noexcept { return appliedProgram; }
    int getChannelSetting() const noexcept { return channelSetting; }
    const juce::String& getSavedDeviceName() const noexcept { return savedDevice.name; }
    int getSavedDeviceMode() const noexcept { return savedDevice.mode; }
    int getSavedDeviceChannelSetting() const noexcept { return savedDevice.channelSetting; }
    int getSavedDevicePedalModeConfig() const noexcept { return savedDevice.pedalboardMode; }
    /** Records the pedal in use (its name, the instance's channels, the driver's status as the
        role and the client's pedalboard side) for the reconnect after a firmware update, which may
        take the pedal away; without both a pedal and a client nothing is recorded (and an older
        record is forgotten). Kept apart from the link a restored project names. Message thread. */
    void rememberDeviceForReconnect();
    /** After an update that ran: attaches the recorded pedal again, once, after delayMs; nothing
        when none was recorded. Message thread. */
    void reconnectAfterUpdate(int delayMs);
    /** Drops the record (the dialog closed without an update). Message thread. */
    void forgetDeviceForReconnect();
    const juce::String& getUpdateLinkName() const noexcept { return updateLink.name; }
    int getUpdateLinkMode() const noexcept { return updateLink.mode; }
    int getUpdateLinkChannelSetting() const noexcept { return updateLink.channelSetting; }
    int getUpdateLinkPedalModeConfig() const noexcept { return updateLink.pedalboardMode; }
    const juce::String& getCurrentPresetName() const noexcept { return currentPresetName; }
    bool isModified() const noexcept { return modified; }
    const PresetFormat& getStoredPresetMirror() const noexcept { return storedPreset; }
    const juce::OwnedArray<PresetFormat>& getUserPresets() const noexcept { return userPresets; }

    /** From any thread. Off the message thread the state is built there and waited for, at most
        stateWaitMs; when the message thread is busy for longer (a host may hold a lock it waits
        for), the last state built there is returned instead of blocking the host. */
    void getStateInformation(juce::MemoryBlock& destination) override;
    static constexpr int stateWaitMs = 1000;
    /** From any thread: the parameters and the program are in force when this returns; off the
        message thread the preset's name and flag, the pedal to reconnect to and the push to the
        pedal follow there (see completeRestore). */
    void setStateInformation(const void* data, int sizeInBytes) override;
    /** The restore itself; message thread only. */
    void setMemBlockStateInformation(const juce::MemoryBlock& block);

    //==============================================================================
    UsbDevice* getDevice() override { return device.load(); }

    void parameterChanged(AudioValueTreeState::Parameter* parameter, int value, int number) override;
    bool updateExtraParameters() override;

    void timerCallback(int timerId) override;

    //==============================================================================
    AudioValueTreeState& getParameterState() noexcept { return parameterState; }
    AudioValueTreeState::Parameter* findParameter(const juce::String& id) const
    {
        return parameterState.getParameter(id);
    }

    /** Latency in samples last reported to the host. */
    int getLatency() const noexcept { return latency.load(); }
    /** The estimate used while no pedal is attached (see computeLatencyEstimate). */
    int computeLatencyEstimate();
    /** The estimate from a "DEVICE" tree and a host block size (-1 before any block). */
    static int computeLatencyEstimate(juce::ValueTree& deviceTree, int hostBlockSize);

    int getHostBlockSize() const noexcept { return hostBlockSize.load(); }
    int getPreparedBlockSize() const noexcept { return blockSize.load(); }
    bool hasBlockSizeChanged() const noexcept { return blockSizeChanged.load(); }
    int getAppliedLatency() const noexcept { return appliedLatency; }
    /** True when the last non-real-time render (an export, a bounce, a freewheel) through the
        pedal was not clean: its stream restarted, or the pedal was lost and the rest was
        rendered dry. Lowered when the next such render begins. Any thread. */
    bool hasOfflineRenderFault() const noexcept { return offlineRenderFault.load(); }

    /** How long a block of a non-real-time render waits for the pedal (its stream to come back
        after a restart, or its audio) before the render goes on dry. */
    static constexpr int offlineStreamWaitMs = 3000;
    bool hasNoHostState() const noexcept { return noHostState; }
    /** The window in which a restore of the fresh state is ignored (tests set its clock). */
    StateArbiter& getStateArbiter() noexcept { return stateArbiter; }

    /** The process-wide global settings (see GlobalSettings). */
    juce::PropertiesFile* getGlobalSettings() noexcept { return &globalSettings->getFile(); }
    /** The start-up version check, once timer 2 has started it; null before. Message thread. */
    const VersionQueryController* getVersionQuery() const noexcept { return versionQuery.get(); }
    UsbBaseDeviceManager<UsbDevice>& getRegistry() noexcept { return *registry; }

    /** Asks for a new latency (the dry path follows after a fade). Message thread. */
    void setReportedLatency(int newLatency);
    /** The latency with a client (its stream's terms + 56), else the estimate. */
    int computeLatency();

private:
    void buildParameters();
    void loadUserPresets();
    /** Sets a parameter the way the plug-in itself does: clamped, ending any gesture first. */
    void writeInternal(AudioValueTreeState::Parameter* parameter, int value);
    /** Reconnects to the pedal a restored state names; the device link does the work. */
    void reconnectSavedDevice();
    /** The once-only reconnect after a firmware update (the record is used up). */
    void reconnectUpdatedDevice();
    /** Stops a reconnect that is still trying (the user chose meanwhile). */
    void endReconnect();
    void openSettings();
    void processChunk(juce::AudioBuffer<float>& buffer, int start, int numSamples, bool off);
    /** Holds a non-real-time render to the pedal's pace: each block waits until the pedal's ring
        is where it would be in real time. False when the pedal can no longer serve the render
        (the rest of it is dry). Audio thread, only while the host renders offline. */
    bool paceOfflineBlock(int numSamples);
    enum class WetPath
    {
        none,     // no pedal attached: the wet is silent
        returned, // the buffer holds what the pedal returned
        sendOnly  // the OUT side of a pedalboard pair: the block went to the pedal, nothing returns
    };
    /** The pedal's audio for one span of the block. */
    WetPath renderWetPath(juce::AudioBuffer<float>& buffer, int start, int numSamples);
    /** Lets the driver of a pedal disconnect and forgets it as the device. */
    void dropDevice(UsbDevice* pedal);
    /** Forgets the client (and the pedal owning it) without telling anyone, once the audio thread
        has left it. */
    UsbDeviceClient* releaseClientPointer();
    /** setUsbDevice on the pedal in use: a new role or channels there (false, the role kept,
        when another instance holds those channels), and the connect request for a new mode. */
    bool changeRoleOnPedal(UsbDevice& pedal, int mode, int channelSetting, int side);
    /** setUsbDevice on another pedal: lets go of the old one, joins this one's controller and,
        as its first instance, connects it. */
    void attachToPedal(UsbDevice& pedal, int mode, int channelSetting, int side);
    /** Once attached while the host has prepared: the pedal's streams get the host's format and
        the host the new latency. */
    void prepareStreamsOnPedal(UsbDevice& pedal);
    void applyIncomingParamChange(const SysexMessage& message);

    /** What a state block asks for, read without changing anything but the arbiter (any thread). */
    struct Restore
    {
        enum Outcome
        {
            ignored, // not a state, or the fresh state repeated: nothing changes
            foreign, // another plug-in's state: only the host-state flag changes
            accepted
        } outcome = ignored;
        bool hasPreset = false; // without a "PRESET" element no value is restored
        PresetFormat preset{juce::var(), {}};
        int program = 0;
        juce::String name;
        bool modified = false;
        bool effectOn = false;
        juce::ValueTree savedDevice;
    };
    Restore decodeRestore(const juce::MemoryBlock& block);
    /** The message thread's part of a restore whose values the host's thread has set. */
    void completeRestore(const Restore& restore);
    /** Remembers the pedal a restored state names and starts the reconnect (message thread). */
    void restoreSavedDevice(const juce::ValueTree& savedDeviceTree);
    /** Sets a parameter from any thread, clamped, notifying the host; the poll publishes it. */
    void writeFromAnyThread(AudioValueTreeState::Parameter* parameter, int value);

    //==============================================================================
    juce::OwnedArray<PresetFormat> factoryPresets;
    juce::OwnedArray<PresetFormat> userPresets;
    // The values of program 0: the pedal's stored preset, or what the user had when leaving it.
    PresetFormat storedPreset{juce::var(), "Default"};

    juce::String currentPresetName{"Default"};

    AudioValueTreeState parameterState{pluginName};
    juce::OwnedArray<AudioValueTreeState::Parameter> extraParameters;
    AudioValueTreeState::Parameter* dacL = nullptr;
    AudioValueTreeState::Parameter* dacR = nullptr;
    AudioValueTreeState::Parameter* mixWet = nullptr;
    AudioValueTreeState::Parameter* bypass = nullptr;

    // written: message thread; read: audio thread (afresh every block)
    std::atomic<UsbDevice*> device{nullptr};
    std::atomic<UsbDeviceClient*> client{nullptr};
    // the pedal that owns the client (it may outlive `device`, which a lost pedal clears);
    // message thread only
    UsbDevice* clientOwner = nullptr;
    // how many audio-thread calls are inside the wet path; the message thread waits for 0 before
    // a client it has unhooked is destroyed
    std::atomic<int> wetPathInside{0};
    // message thread only
    bool ignoreOutputLevels = false;

    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>> registry;

    int channelSetting = -1;
    int previousChannelSetting = -1;

    // written: the host's thread in prepareToPlay/releaseResources (any thread); read: message
    // thread
    std::atomic<bool> prepared{false};
    std::atomic<double> sampleRate{44100.0};
    // written: the host's thread in prepareToPlay (any thread) and the message thread; read: audio
    // thread and timers
    std::atomic<int> blockSize{-1};
    // written: audio thread; read: message thread
    std::atomic<int> hostBlockSize{-1};
    // written: audio thread (raised) and message thread (lowered); read: message thread
    std::atomic<bool> blockSizeChanged{false};
    // written: audio thread, and reset by the message thread once the watch has acted
    std::atomic<int> mismatchCount{0};
    // raised by the audio thread at a block of the prepared length, lowered by prepareToPlay: the
    // block-size watch runs until the host has either confirmed the prepared size or settled on
    // another one
    std::atomic<bool> blockSizeSeen{false};

    // message thread only (the editor's indicator)
    juce::uint8 indicator = 0;

    // made again by prepareToPlay when its size changes (the host does not process meanwhile); used
    // by the audio thread only
    std::unique_ptr<CircularAudioBuffer> dryDelayLine{
        std::make_unique<CircularAudioBuffer>(2, initialDryDelayCapacity)};
    // sized by prepareToPlay; used by the audio thread only
    juce::AudioBuffer<float> dryBlock;
    juce::AudioBuffer<float> monoBlock;

    // A non-real-time render; audio thread only.
    struct OfflinePace
    {
        bool rendering = false; // the host renders offline
        bool withPedal = false; // this render found a pedal stream
        bool streamed = false;  // a block of it went through the pedal
        bool dry = false;       // the pedal was lost: the rest is dry
    } offlinePace;
    // written: audio thread; read: any thread
    std::atomic<bool> offlineRenderFault{false};

    // written: message thread; read: audio thread
    std::atomic<int> latency{0};
    // written and read: audio thread
    int appliedLatency = 0;

    AudioValue latencyFade{0.06};
    AudioValue wetGain{0.1};
    AudioValue dryGain{0.1};

    int appliedProgram = 0;
    bool modified = false;

    StateArbiter stateArbiter;
    bool noHostState = true;
    // restores set from a host's thread whose message-thread part has not run yet; written: the
    // host's thread (up) and the message thread (down); read: message thread
    std::atomic<int> restoresPending{0};
    // counts restores that got past the checks (any thread); a host thread's restore finishes on
    // the message thread only if no other came after it
    std::atomic<int> restoreGeneration{0};
    // written: any thread (host); read: message thread
    std::atomic<int> currentProgram{0};
    int numberOfPrograms = 1;

    int* linkSuspendCount = &parameterState.linkSuspendCount;
    int deviceSectionCount = 0;

    struct SavedDevice
    {
        juce::String name;
        int channelSetting = 2;
        int mode = 2;
        int pedalboardMode = -1;
    };
    // the pedal a restored project names (message thread)
    SavedDevice savedDevice;
    // the pedal in use when an update dialog opened; empty unless one is due (message thread)
    SavedDevice updateLink;
    // A restored project's pedal may not be free yet when the reconnect first tries: the instance
    // of the project just closed can still hold the role (a host that lets the old instance go
    // after it has made the new one). While the pedal is there, the reconnect tries again once a
    // second, this many times, until it attaches or the user chooses (message thread).
    int reconnectTriesLeft = 0;
    bool reconnecting = false;

public:
    static constexpr int reconnectRetryMs = 1000;
    static constexpr int reconnectRetries = 30;

private:
    juce::SharedResourcePointer<GlobalSettings> globalSettings;
    // message thread; its worker fills the document in
    std::unique_ptr<VersionQueryController> versionQuery;

    // Lets a restore posted from another thread find out whether this processor still exists.
    std::shared_ptr<ThornvaleAudioProcessor*> aliveToken{std::make_shared<ThornvaleAudioProcessor*>(this)};

    /** Runs the call now on the message thread, or posts it there from any other thread (it is
        dropped if this processor is gone by then). Never waits: a host may hold its own lock. */
    void callOnMessageThread(std::function<void(ThornvaleAudioProcessor&)> call);
    /** The stream and the reported latency follow the prepared block size and rate (message
        thread). */
    void prepareStreamForHost();
    /** Builds the saved state (message thread) and keeps a copy for callers on other threads. */
    void writeState(juce::MemoryBlock& destination);
    /** Every parameter's normalised value, in the parameters' order. Any thread. */
    StateArbiter::Values parameterValues() const;

    // the last state block built on the message thread; what a caller on another thread gets when
    // the message thread cannot build a new one in time
    juce::CriticalSection lastStateLock;
    juce::MemoryBlock lastState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ThornvaleAudioProcessor)
};
