#pragma once

#include "VirtualBootloader.h"
#include "VirtualPedalConfig.h"
#include "VirtualPedalProtocol.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

/** A simulated pedal, as the real one behaves from its own end. This is the one place that
    models the pedal: its endpoints, its side of the SysEx protocol, its state and its effect.

    Endpoints (named from the computer's side): a MIDI input port and a MIDI output port named
    "<identity> MIDI 1", and an audio device named by the identity. They appear and vanish
    together (plug/unplug) or one at a time (setPresent). Each plug-in starts a new generation:
    ports and audio devices opened before an unplug stay dead, as real handles would.

    MIDI: what a frame does and what the pedal answers is VirtualPedalProtocol's. The pedal has its
    own MIDI thread. Frames the computer sends are queued to it and
    handled there; its replies and reports are delivered from there to the open input port's
    callback (the computer's "system MIDI thread").

    Converters and measurement (audio thread, VirtualAudioIODevice): music leaves through the
    pedal's converters, which delay it by converterLatency beyond the loop latency. While the
    computer measures the loop, the pedal returns what it is sent digitally, ahead of its
    converters, so the measuring pulse sees the loop latency alone. A measurement window opens
    when the pedal answers an Audio connect (the computer measures by itself after connecting,
    announced by nothing else) and on CalibrateStart or the pedal's own CalibrateNow; it closes
    at CalibrateEnd, or on the device thread: when the measuring pulse has gone out (see
    VirtualAudioIODevice), when music comes instead of one, or after measurementWindowSeconds.

    Effect (audio thread): with the effect on (footswitch, "bypass" value 1) each channel returns
    -(adc * dac / 63²) times its input, a polarity-inverted gain that follows the levels (unity
    at the default 63/63); with the effect off it returns its input unchanged.

    Bootloader: EnterFirmwareUpdate makes the pedal restart into its bootloader. Its normal
    endpoints vanish at once and, bootloaderDelayMs later, a MIDI port pair named
    bootloaderPortName ("KVO MIDI Bootloader") appears. The bootloader takes a firmware message
    stream (VirtualBootloader checks it); an intact stream makes it vanish and the pedal come back
    after the same delay, as a fresh pedal that reports the new firmware version in its connect
    replies. A damaged stream is dropped and the bootloader waits for another. Faults: a negative
    delay (the bootloader never appears) and unplugDuringUpdate.
*/
class VirtualPedal
{
public:
    enum Endpoint
    {
        midiInputEndpoint = 1,  // pedal to computer
        midiOutputEndpoint = 2, // computer to pedal
        audioEndpoint = 4,
        /** The normal endpoints. */
        allEndpoints = 7,
        bootInputEndpoint = 8,   // bootloader to computer
        bootOutputEndpoint = 16, // computer to bootloader
        bootEndpoints = 24
    };

    /** What the pedal holds, for tests. */
    using State = VirtualPedalProtocol::State;

    explicit VirtualPedal(VirtualPedalConfig config);
    ~VirtualPedal();

    const VirtualPedalConfig& getConfig() const noexcept { return config; }
    juce::String getMidiPortName() const { return config.identity + " MIDI 1"; }
    /** Each plug-in gives the MIDI ports new identifiers, as an operating system numbers a
        re-enumerated device anew, so a pedal replugged between two scans is told apart. */
    juce::String getMidiInputIdentifier() const
    {
        return "virtual:" + config.identity + ":in:" + juce::String(generation.load());
    }
    juce::String getMidiOutputIdentifier() const
    {
        return "virtual:" + config.identity + ":out:" + juce::String(generation.load());
    }
    juce::String getBootInputIdentifier() const { return "virtual:" + config.identity + ":boot-in"; }
    juce::String getBootOutputIdentifier() const { return "virtual:" + config.identity + ":boot-out"; }

    //==============================================================================
    // Endpoints. Any thread.
    /** Plugging in starts the pedal normally (even if it was unplugged in its bootloader). */
    void plug();
    /** Every endpoint goes, the bootloader's too, and a pending restart is forgotten. */
    void unplug();
    /** Shows or hides some endpoints. Hiding any of them and showing it again is a replug: a new
        generation, and the pedal starts unconnected. */
    void setPresent(int endpoints, bool present);
    bool isPresent(Endpoint endpoint) const noexcept { return (present.load() & endpoint) != 0; }
    int getGeneration() const noexcept { return generation.load(); }

    //==============================================================================
    // MIDI ports (used by the virtual platform's ports).
    /** Sets the callback that receives what the pedal sends. */
    void setInputCallback(juce::MidiInputCallback* callback, int generationOpened);
    /** Detaches the callback if it is still the one set; when this returns no call to it is
        running or will come. */
    void clearInputCallback(juce::MidiInputCallback* callback);
    /** A message from the computer (any thread); handled on the pedal's MIDI thread. */
    void receiveFromComputer(const juce::MidiMessage& message, int generationOpened);
    /** A message from the computer to the bootloader (any thread); handled on the MIDI thread. */
    void receiveInBootloader(const juce::MidiMessage& message, int generationOpened);

    //==============================================================================
    // Test controls: the pedal's knobs, footswitch and faults. Any thread.
    /** Moves a control (parameter number as in ParamChange) and reports it with ParamChange. */
    void turnKnob(juce::uint8 number, juce::uint8 value);
    /** Toggles the effect and reports ParamChange (110, 64 or 0). */
    void pressFootswitch();
    void sendProgramChangeZero();
    void sendIndicatorState(juce::uint8 value);
    void sendCalibrateNow();
    /** Reports Disconnected and forgets its connection. */
    void reportDisconnected();
    /** While set, its output ports stay listed but cannot be opened (another program holds
        them), or can be again. */
    void setOutputPortsBusy(bool shouldBeBusy) noexcept { outputPortsBusy = shouldBeBusy; }
    bool areOutputPortsBusy() const noexcept { return outputPortsBusy.load(); }
    /** Stops answering (and acting on) anything the computer sends, or resumes. */
    void setAnswering(bool shouldAnswer);
    /** The next audio callback comes this much later; the clock runs on meanwhile. */
    void stallAudio(int milliseconds);
    /** Copies the current state into the stored preset. */
    void storeCurrentPreset();
    /** Sends any bytes as if the pedal had sent them (raw MIDI, not necessarily a frame). */
    void sendRawToComputer(const juce::MidiMessage& message);
    /** Restarts straight into the bootloader, its ports present at once (a pedal that is
        already in bootloader mode when the plug-in looks). */
    void enterBootloader();
    /** The pedal is unplugged when its bootloader has taken this many messages (a negative
        count: never). */
    void unplugDuringUpdate(int afterMessages);

    State getState() const;
    /** The messages the computer sent most recently, oldest first: at least the last
        receivedHistoryLength of them (a long session would otherwise grow without end). */
    juce::Array<juce::MidiMessage> getReceivedMessages() const;
    static constexpr int receivedHistoryLength = 1024;
    /** Blocks until the pedal's MIDI thread has handled everything queued so far. */
    void waitUntilIdle();

    //==============================================================================
    // Audio side (the virtual audio device's thread). No locks, no allocation.
    void processAudio(int channel, const float* input, float* output, int numSamples) const noexcept;
    /** Takes a pending stall (0 when none). */
    int takeAudioStall() noexcept { return stallMs.exchange(0); }

    /** The delay of the pedal's converters, which music takes and the measuring pulse does not.
        The computer reports the measured loop less 32 plus 56 samples beyond its two rings, and
        the path adds the two five-point interpolators' centre of 2 samples each (the band-limited
        kernel's extra delay is reported exactly): 56 - 32 - 4 = 20 puts every returning sample
        at the latency the computer reports. */
    static constexpr int converterLatency = 20;
    /** How long an open measurement window waits for its pulse, in seconds of device time. */
    static constexpr double measurementWindowSeconds = 10.0;
    /** The serial of the measurement window that is open, or 0 when none is. */
    int getOpenMeasurementWindow() const noexcept
    {
        const int opened = measurementWindowOpened.load();
        return opened > measurementWindowClosed.load() ? opened : 0;
    }
    /** Closes the window of this serial (and any older one); any thread. */
    void closeMeasurementWindow(int serial) noexcept;

private:
    enum class WorkKind
    {
        fromComputer,
        toComputer,
        toBootloader
    };

    struct Work
    {
        WorkKind kind;
        juce::MidiMessage message;
    };

    enum class Transition
    {
        none,
        showBootloader,
        restartNormally
    };
    using Clock = std::chrono::steady_clock;

    void run();
    void post(WorkKind kind, const juce::MidiMessage& message);
    void handleFromComputer(const juce::MidiMessage& message);
    void handleInBootloader(const juce::MidiMessage& message);
    /** Hides the normal endpoints and schedules the bootloader's ports. */
    void restartIntoBootloader(int delayMs);
    void schedule(Transition transition, int delayMs);
    void performTransition(Transition transition);
    void deliverToComputer(const juce::MidiMessage& message);
    juce::MidiMessage frame(juce::uint8 command, juce::uint8 sub, const juce::uint8* payload = nullptr,
                            int size = 0) const;
    void publishLevels();
    /** One move of someone playing the pedal (config.playEveryMs): the next of a fixed round of
        footswitch presses and level knob turns. MIDI thread. */
    void playOnce();

    const VirtualPedalConfig config;

    // written: any thread (test controls, platform); read: any thread
    std::atomic<int> present{allEndpoints};
    std::atomic<int> generation{1};
    std::atomic<bool> answering{true};
    std::atomic<bool> outputPortsBusy{false};
    std::atomic<int> stallMs{0};
    std::atomic<int> unplugAfterBootMessages{-1};
    // written: audio thread; read: any thread
    mutable std::atomic<juce::int64> audioCalls{0};
    // the measurement windows: opened by the MIDI thread and test controls; closed by the MIDI
    // thread (CalibrateEnd) and the audio device's thread; read by both
    std::atomic<int> measurementWindowOpened{0};
    std::atomic<int> measurementWindowClosed{0};
    void openMeasurementWindow() noexcept { measurementWindowOpened.fetch_add(1); }

    // written: MIDI thread and test controls under stateLock; read: the audio thread
    std::atomic<float> gains[2]{{1.0f}, {1.0f}};
    std::atomic<bool> effectActive{true};

    // guarded by stateLock (MIDI thread and test controls)
    mutable std::mutex stateLock;
    State state;
    juce::Array<juce::MidiMessage> received;

    // held across each change between normal mode, bootloader and absence, so that an unplug
    // cannot interleave with a scheduled restart
    std::mutex transitionLock;

    // guarded by callbackLock: who receives what the pedal sends (MIDI thread calls it)
    std::mutex callbackLock;
    juce::MidiInputCallback* inputCallback = nullptr;
    int callbackGeneration = 0;

    // the pedal's MIDI thread and its work queue, guarded by workLock
    std::mutex workLock;
    std::condition_variable workChanged;
    std::deque<Work> work;
    bool busy = false;
    bool quit = false;
    Transition pendingTransition = Transition::none;
    Clock::time_point transitionDue;
    bool unplugPending = false;
    Clock::time_point unplugDue;
    bool replugPending = false;
    Clock::time_point replugDue;
    Clock::time_point playDue;
    // MIDI thread only
    int playStep = 0;
    VirtualBootloader bootloader;
    std::thread thread;
};
