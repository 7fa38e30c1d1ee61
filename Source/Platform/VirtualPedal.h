#pragma once

#include "VirtualPedalConfig.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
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

    MIDI: the pedal has its own MIDI thread. Frames the computer sends are queued to it and
    handled there; its replies and reports are delivered from there to the open input port's
    callback (the computer's "system MIDI thread").

    Effect (audio thread): with the effect on (footswitch, "bypass" value 1) each channel returns
    -(adc * dac / 63²) times its input, a polarity-inverted gain that follows the levels (unity
    at the default 63/63); with the effect off it returns its input unchanged.

    The bootloader mode (a different pair of MIDI ports) comes with the firmware update; an
    EnterFirmwareUpdate request is recorded (getState().firmwareUpdateRequests) and otherwise
    changes nothing yet.
*/
class VirtualPedal
{
public:
    enum Endpoint
    {
        midiInputEndpoint = 1,  // pedal to computer
        midiOutputEndpoint = 2, // computer to pedal
        audioEndpoint = 4,
        allEndpoints = 7
    };

    /** What the pedal holds, for tests. */
    struct State
    {
        int mode = 0; // the last connect request it answered; 0 after Disconnect
        int adcL = 63, adcR = 63, adcLink = 0, dacL = 63, dacR = 63, dacLink = 0;
        bool effectOn = true;
        bool modified = false;
        std::array<juce::uint8, 25> storedPreset{};
        int streamLatencyMs = -1;
        int calibrationStarts = 0, calibrationEnds = 0, keepAlives = 0, firmwareUpdateRequests = 0;
        int framesHandled = 0, framesIgnored = 0;
    };

    explicit VirtualPedal(VirtualPedalConfig config);
    ~VirtualPedal();

    const VirtualPedalConfig& getConfig() const noexcept { return config; }
    juce::String getMidiPortName() const { return config.identity + " MIDI 1"; }
    juce::String getMidiInputIdentifier() const { return "virtual:" + config.identity + ":in"; }
    juce::String getMidiOutputIdentifier() const { return "virtual:" + config.identity + ":out"; }

    //==============================================================================
    // Endpoints. Any thread.
    void plug() { setPresent(allEndpoints, true); }
    void unplug() { setPresent(allEndpoints, false); }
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
    /** Stops answering (and acting on) anything the computer sends, or resumes. */
    void setAnswering(bool shouldAnswer);
    /** The next audio callback comes this much later; the clock runs on meanwhile. */
    void stallAudio(int milliseconds);
    /** Copies the current state into the stored preset. */
    void storeCurrentPreset();
    /** Sends any bytes as if the pedal had sent them (raw MIDI, not necessarily a frame). */
    void sendRawToComputer(const juce::MidiMessage& message);

    State getState() const;
    /** Every message the computer sent and the pedal received, in order. */
    juce::Array<juce::MidiMessage> getReceivedMessages() const;
    /** Blocks until the pedal's MIDI thread has handled everything queued so far. */
    void waitUntilIdle();

    //==============================================================================
    // Audio side (the virtual audio device's thread). No locks, no allocation.
    void processAudio(int channel, const float* input, float* output, int numSamples) const noexcept;
    /** Takes a pending stall (0 when none). */
    int takeAudioStall() noexcept { return stallMs.exchange(0); }

private:
    struct Work
    {
        bool fromComputer;
        juce::MidiMessage message;
    };

    void run();
    void post(bool fromComputer, const juce::MidiMessage& message);
    void handleFromComputer(const juce::MidiMessage& message);
    void deliverToComputer(const juce::MidiMessage& message);
    juce::MidiMessage frame(juce::uint8 command, juce::uint8 subCommand, const juce::uint8* payload, int size) const;
    void applyParameter(int number, int value);
    std::array<juce::uint8, 25> currentRecord() const;
    void publishLevels();

    const VirtualPedalConfig config;

    // written: any thread (test controls, platform); read: any thread
    std::atomic<int> present{allEndpoints};
    std::atomic<int> generation{1};
    std::atomic<bool> answering{true};
    std::atomic<int> stallMs{0};

    // written: MIDI thread and test controls under stateLock; read: the audio thread
    std::atomic<float> gains[2]{{1.0f}, {1.0f}};
    std::atomic<bool> effectActive{true};

    // guarded by stateLock (MIDI thread and test controls)
    mutable std::mutex stateLock;
    State state;
    juce::Array<juce::MidiMessage> received;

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
    std::thread thread;
};
