#pragma once

#include "AudioLatencyDetector.h"
#include "RideThrough.h"
#include "SpeedControl.h"
#include "StreamMonitors.h"
#include "Utilities/ResamplingCircularAudioBuffer.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

/** The bridge between two audio clocks: the host's processing callback and the pedal's audio
    device callback.

    Host audio goes to the pedal through toDevice; the pedal's audio comes back through
    fromDevice. Each ring's reader resamples very slightly so that the wet delay stays where the
    rings were primed and the two clocks' drift is followed (the speed control, SpeedControl). A
    side that comes late is ridden through (RideThrough): the wet loses the samples that were not
    there and comes back at the reported latency. Only what cannot be ridden through stops the
    stream for the next timer tick to restart it: a side held up longer than maximumStallSeconds,
    a ring beyond what it can hold. The bridge also fixes the latency the plug-in reports and runs
    the pedal loop's latency measurement.

    Threads: getNextAudioBlock runs on the host's audio thread, audioDeviceIOCallbackWithContext
    on the pedal's device thread, everything else on the message thread. Neither audio callback
    allocates, locks or waits. Every reconfiguration stops the stream first (state 0) and waits
    until no audio callback is inside the stream any more, so the rings, monitors and parameter
    sets are never touched from two threads at once.
*/
class AudioIODeviceSource : public juce::AudioSource, public juce::AudioIODeviceCallback, public juce::MultiTimer
{
public:
    /** What the stream needs of its pedal: the audio device and the control link. The client
        implements it over the pedal's driver; the clock-bridge simulator implements its own. */
    struct DeviceLink
    {
        virtual ~DeviceLink() = default;
        virtual bool audioDeviceExists() = 0;
        virtual bool isAudioDeviceOpen() = 0;
        /** Stops and closes the device (it stays created). */
        virtual void closeAudioDevice() = 0;
        /** Opens the device with this rate and buffer size and starts it. */
        virtual void openAndStartAudioDevice(int sampleRate, int bufferSize) = 0;
        virtual void sendStreamLatencyReport(juce::uint8 low, juce::uint8 high) = 0;
    };

    enum State
    {
        stopped = 0,
        armed = 1,
        primed = 2,
        streaming = 3,
        fromDeviceUnderrun = 4,
        toDeviceUnderrun = 5,
        fromDeviceOutOfRange = 6,
        toDeviceOutOfRange = 7
    };

    enum TimerIds
    {
        speedTimer = 0,
        recoveryTimer = 1,
        calibrationTimer = 2
    };

    /** The speed control runs ten times a second (it takes the real elapsed time each tick). */
    static constexpr int speedTimerMs = 100;
    static constexpr int recoveryTimerMs = 100;
    static constexpr int calibrationPollMs = 100;
    static constexpr int ringChannels = 2;
    static constexpr int ringCapacity = 32768;
    static constexpr int fixedLatency = 56;
    static constexpr int detectorOffset = 32;
    /** The longest a side may be held up (or run ahead) and be ridden through; beyond it the
        stream restarts. Well inside what a ring holds at 96 kHz (32768 samples, 341 ms). */
    static constexpr double maximumStallSeconds = 0.15;
    /** After a side was held up, the speed control holds its ratios this long: the fill readings
        are off while the late side catches up and its delay-locked loop locks on again. */
    static constexpr double stallHoldSeconds = 0.2;
    /** Speed ticks in a row at which a reader owes more than a block pair (RideThrough) before the split
        between the rings is looked at although no hold ended: a reader that keeps owing is caught
        (see runSpeedControl); one riding through a late writer pays its debt within a block. Two
        ticks: the first may have readings from before the shortfall. */
    static constexpr int owingTicksForRebalance = 2;

    /** How the last loop measurement ended (message thread). */
    enum class CalibrationOutcome
    {
        none, // none started yet
        running,
        measured, // the callback got the new extra latency
        timedOut  // no pulse came back: the callback got the extra latency in force, unchanged
    };

    /** The headroom class "Minimal" of "inAdjust" / "outAdjust": each ring's target is three
        quarters of a host and a device block, both together 1.5 (H + D) (the others' is their
        adjust's worth of the larger block plus H + D). The stream then holds the two rings with
        equal headroom (see isMinimal). */
    static constexpr int minimalAdjust = 3;
    /** The class with the most headroom ("Large"). */
    static constexpr int largestAdjust = 2;
    /** A ring's target for a headroom class, host block h and device block d. */
    static int targetFillFor(int adjust, int h, int d) noexcept;

    struct AudioParameters
    {
        double sampleRate = 44100.0;
        int hostBlockSize = 0;
        int blockSize = 0; // 0: the host's
        int inAdjust = 0;
        int outAdjust = 1;
        int extraLatency = 0;
        /** The rings' kernel (setting "resampleQuality"): 0 five-point Lagrange, 1 band-limited.
            A stream no pedal configured runs the Lagrange. */
        int resampleQuality = 0;
    };

    struct Options
    {
        /** The timing monitors' clock; null means the system's. */
        StreamClock* clock = nullptr;
        /** Whether the stream runs its own JUCE timers; the simulator calls timerCallback itself. */
        bool runTimers = true;
    };

    /** link may be null (no pedal: the device counts as absent). pedalMode, when given, is read
        on the audio threads (-1 none, 0 IN, 1 OUT). */
    AudioIODeviceSource(DeviceLink* deviceLink, const std::atomic<int>* pedalModeSource, Options options);
    explicit AudioIODeviceSource(DeviceLink* deviceLink = nullptr, const std::atomic<int>* pedalModeSource = nullptr)
        : AudioIODeviceSource(deviceLink, pedalModeSource, Options{})
    {
    }
    ~AudioIODeviceSource() override;

    //==============================================================================
    // AudioSource (host side)
    void prepareToPlay(int hostBlockSize, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    // AudioIODeviceCallback (device side). The outputs must arrive cleared: the stream writes them
    // only while it feeds the pedal.
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    void audioDeviceError(const juce::String&) override {}

    //==============================================================================
    // Message thread
    /** The settings part of the requested set (the driver copies the pedal's settings here). */
    void setRequestedSettings(int blockSize, int inAdjust, int outAdjust, int extraLatency);
    /** The rings' kernel for the requested set: 0 the five-point Lagrange, anything else the
        band-limited one. */
    void setRequestedResampleQuality(int resampleQuality) noexcept;
    /** Applies the requested set; restart also reopens the pedal's device when it was closed. */
    void updateAudioParameters(bool restart);
    /** Empties both rings and zeroes the statistics; only while the stream is stopped. */
    void resetStreaming();
    /** Armed (0 -> 1) when the stream is stopped; the driver calls it before starting the device. */
    bool activate() noexcept;
    /** Stops the stream and returns once neither audio callback is inside it. */
    void stopStreaming() noexcept;

    void setSpeedControl(bool enabled) noexcept { speedControl.store(enabled); }
    bool isSpeedControlEnabled() const noexcept { return speedControl.load(); }

    /** Starts a measurement of the pedal loop (message thread). The callback always runs once
        the measurement ends: with the measured extra latency, or, when no pulse came back in
        time, with the extra latency already in force (so a caller that stores the value keeps
        it); getCalibrationOutcome() tells the two apart. */
    void startLatencyCalibration(std::function<void(int)> callback);
    CalibrationOutcome getCalibrationOutcome() const noexcept { return calibrationOutcome; }

    void timerCallback(int timerId) override;

    //==============================================================================
    int getState() const noexcept { return state.load(std::memory_order_acquire); }
    const AudioParameters& getCurrentParameters() const noexcept { return current; }
    const AudioParameters& getRequestedParameters() const noexcept { return requested; }

    /** Latency terms (current set): the two rings' targets and the extra latency. */
    int getOutputLatency() const noexcept { return toDeviceMonitor.targetFill; }
    int getInputLatency() const noexcept { return fromDeviceMonitor.targetFill; }
    int getExtraLatency() const noexcept { return current.extraLatency; }
    /** What the rings' kernel adds to the path beyond the five-point Lagrange's two samples per
        ring (which the fixed 56 covers): 0 for it, 2 x 30 for the band-limited kernel. */
    static int getKernelLatency(int resampleQuality) noexcept;
    int getKernelLatency() const noexcept { return getKernelLatency(current.resampleQuality); }
    /** The three terms + 56 + the kernel's part: what is reported to the host. */
    int getStreamLatency() const noexcept
    {
        return getOutputLatency() + getInputLatency() + getExtraLatency() + fixedLatency + getKernelLatency();
    }
    /** Whether the current set has a sample rate and a host block size. */
    bool hasStreamFormat() const noexcept { return current.sampleRate > 0.0 && current.hostBlockSize > 0; }
    /** For a render faster than real time (host thread, while streaming): whether the host's next
        block of numSamples is due at the pedal's pace, i.e. whether in real time its callback
        would have come by now. The host waits until it is. */
    bool isHostBlockDue(int numSamples) noexcept;

    int getDeviceBlockSize() const noexcept
    {
        return current.blockSize != 0 ? current.blockSize : current.hostBlockSize;
    }

    /** Set by the processor between prepareToPlay and releaseResources. */
    bool isStreamingPrepared() const noexcept { return streamingPrepared.load(); }
    void setStreamingPrepared(bool prepared) noexcept { streamingPrepared.store(prepared); }

    const RingMonitor& getMonitor(bool toDeviceRing) const noexcept
    {
        return toDeviceRing ? toDeviceMonitor : fromDeviceMonitor;
    }
    /** The control law and what it has learnt (message thread). */
    const SpeedControl& getSpeedControl() const noexcept { return speedControlLaw; }
    /** The wet delay minus the one the rings were primed with, in samples, as of the last speed
        tick (message thread). */
    double getDelayError() const noexcept { return delayError; }
    ResamplingCircularAudioBuffer& getRing(bool toDeviceRing) noexcept { return toDeviceRing ? toDevice : fromDevice; }
    AudioLatencyDetector& getLatencyDetector() noexcept { return detector; }
    /** Stream restarts (re-primes) after a fault that could not be ridden through, so far. */
    int getRecoveryCount() const noexcept { return recoveries; }
    /** Dropouts ridden through so far (both rings), and the samples either ring's reader played
        as silence for them. Any thread. */
    int getDropoutCount() const noexcept
    {
        return toDeviceRide.dropouts.load(std::memory_order_relaxed) +
               fromDeviceRide.dropouts.load(std::memory_order_relaxed);
    }
    juce::int64 getLostSamples(bool toDeviceRing) const noexcept
    {
        return (toDeviceRing ? toDeviceRide : fromDeviceRide).lostSamples.load(std::memory_order_relaxed);
    }
    /** Times the message thread moved content between the rings after a side was held up and did
        not catch up (message thread). */
    int getRebalanceCount() const noexcept { return rebalances; }
    /** Where a ring's reader stands in its writer's stream: ready - what it owes. */
    int getRingLevel(bool toDeviceRing) const noexcept
    {
        return toDeviceRing ? toDeviceRide.level(toDevice.getNumReady())
                            : fromDeviceRide.level(fromDevice.getNumReady());
    }

private:
    void computeDerivedValues();
    /** How far the pedal's clock has gone since its last callback, in samples (0 to a device
        block). */
    int devicePhase(juce::int64 now) const noexcept;
    /** The same between the host's steady moment (its delay-locked loop's) and the pedal's last
        one, in samples: below 0 when the pedal's callback came before its moment. */
    double nominalDevicePhase(double hostMoment) const noexcept;
    /** Half a host and a device block; and where both rings carry the audio, half of what one
        ring's adjust has beyond the other's, so that the two adjusts (with the default settings,
        output Medium and input Small) give both rings the same headroom. Only their sum is the
        wet delay, so the latency does not move; the ring from the pedal, which with Small alone
        kept (host + device block) / 2 at its lowest, no longer empties while a large drift is
        learnt at small blocks. */
    int primingBalance() const noexcept
    {
        const auto blocks = (getDeviceBlockSize() - current.hostBlockSize) / 2;
        const auto mode = getPedalMode();
        if (mode == 0 || mode == 1)
            return blocks; // one ring alone is the path: its content is the latency
        return blocks + (toDeviceMonitor.targetFill - fromDeviceMonitor.targetFill) / 2;
    }
    /** Device thread, at its first streaming callback: reads past what it missed while priming. */
    void catchUpWithPriming(int mode, int numSamples) noexcept;
    void runSpeedControl();
    void applyStartingRatios() noexcept;
    /** Reader thread: numSamples through a ring that may hold fewer than they need or owe samples
        (RideThrough). False when what it owes is beyond maximumStallSeconds. */
    bool readRidingThrough(ResamplingCircularAudioBuffer& ring, RideThrough& ride, float* const* dest, int numChannels,
                           int numSamples, int startSample) noexcept;
    /** Reader thread, after its read: a ring beyond what it may hold stops the stream. */
    void checkFillRange(const RingMonitor& monitor, const ResamplingCircularAudioBuffer& ring, const RideThrough& ride,
                        int errorState) noexcept;
    /** Message thread, speed tick: after a side was held up and did not catch up, one ring is
        short by what the other is long; moves the difference back (a drop from one, silence into
        the other), which leaves the wet delay as it was. True if it moved anything. */
    bool rebalance(double toDeviation, double fromDeviation) noexcept;
    /** The same for a reader caught owing, from this tick's mean readings against the fills of
        equal headroom rather than the primed fills measured (which a host that dropped cycles
        while they were measured leaves with the split in them); the primed fills are measured
        again. True if it moved anything. */
    bool rebalanceAgainstPriming(double toReading, double fromReading) noexcept;
    /** Where each ring's corrected reading stands when both hold equal headroom: half the two
        targets each, split by the device block less the mean host block. */
    void equalHeadroomFills(double& toFill, double& fromFill) const noexcept;
    /** Whether the drift loop holds the two rings at equal headroom rather than where priming put
        them: with "Minimal" on either ring, where both carry the audio. */
    bool holdsRingsBalanced() const noexcept;
    /** How much faster the drift loop runs than the other classes': with "Minimal" on either
        ring, 3 times up to 512-sample blocks and less above, so that an unlearnt drift of 500 ppm
        is taken out within the little headroom the rings have beyond their jitter (the faster
        loop lets more of the callbacks' jitter through, which at larger blocks the rings' headroom
        takes anyway, and which there moved the wet delay by more than a sample). */
    double driftLoopSpeed() const noexcept;
    /** Message thread, each speed tick: the rings' equilibrium for holdsRingsBalanced. */
    void balancePrimedFills() noexcept;
    void fail(int errorState) noexcept;
    int getPedalMode() const noexcept { return pedalMode != nullptr ? pedalMode->load(std::memory_order_relaxed) : -1; }

    /** Marks an audio callback inside the stream, so stopStreaming can wait for it to leave. */
    struct CallbackScope
    {
        explicit CallbackScope(std::atomic<int>& c) noexcept : count(c) { count.fetch_add(1); }
        ~CallbackScope() { count.fetch_sub(1); }
        std::atomic<int>& count;
    };

    DeviceLink* const link;
    const std::atomic<int>* const pedalMode;
    StreamClock& clock;

    // written: all three threads (transitions documented in the .cpp)
    std::atomic<int> state{stopped};
    // written: message thread; read: audio threads
    std::atomic<bool> speedControl{true};
    std::atomic<bool> streamingPrepared{false};
    // written: message thread (speed control); read: device thread (the pace its callbacks keep)
    std::atomic<double> learntDrift{0.0};

    // message thread, changed only while stopped; read by the audio threads
    AudioParameters current;
    AudioParameters requested;
    double samplesPerTick = 0.0; // the stream clock's ticks in samples at the current rate
    double ticksPerSample = 0.0;

    // host writes / device reads toDevice; device writes / host reads fromDevice
    ResamplingCircularAudioBuffer fromDevice{ringChannels, ringCapacity};
    ResamplingCircularAudioBuffer toDevice{ringChannels, ringCapacity};
    RingMonitor fromDeviceMonitor, toDeviceMonitor;
    TimingMonitor hostTiming, deviceTiming;
    ClockFit hostClock, deviceClock;
    /** Message thread: whether this stream is past looking for the pedal's drift in the callbacks'
        pace (takeDriftFromCallbacks). */
    bool driftTakenFromCallbacks = false;
    /** The largest standard error of that drift (20 ppm) at which a stream starts at it: within
        what the drift loop takes out in its first second without touching the headroom. */
    static constexpr double maximumCallbackDriftError = 50.0e-6;
    /** Message thread, before the drift loop begins: starts the stream at the drift the two
        sides' callbacks show, where they show it precisely enough. True once that is done or
        can no longer be. */
    bool takeDriftFromCallbacks() noexcept;
    /** The pedal's drift the two sides' callback fits show so far, and its standard error; false
        while either fit has too few callbacks. Either thread that reads the fits. */
    bool callbackDrift(double& drift, double& error) const noexcept;
    /** The host thread, while a "Minimal" stream waits to prime: whether the callbacks show the
        drift precisely enough, or will not within `seconds` of waiting. */
    bool callbackDriftWaitIsOver(double seconds) const noexcept;
    static constexpr double maximumDriftWaitSeconds = 1.5;
    static constexpr double maximumOwnPaceError = 5.0e-6;
    // the reader of each ring (device for toDevice, host for fromDevice); see RideThrough
    RideThrough fromDeviceRide, toDeviceRide;
    int maximumDebt = 0; // samples: maximumStallSeconds at the rate; only while stopped

    // host thread (or the message thread while stopped): the samples the host has waited, primed,
    // for the delay-locked loops to settle ("Minimal")
    juce::int64 primingWaitSamples = 0;
    // written: the host's priming callback (before it says streaming); read: the message thread.
    // Whether "Minimal" was primed at the two sides' steady moments.
    std::atomic<bool> primedAtSteadyMoments{false};
    juce::int64 settledSamples = 0; // only while stopped: settlingSeconds at the rate

    // how many audio callbacks are inside the stream right now
    std::atomic<int> hostInside{0}, deviceInside{0};
    // written: the host's callback that primes, before it says streaming; taken: the device's
    // first streaming callback. Where the ring from the pedal was written up to when the host
    // placed the positions; -1 when there is nothing to check.
    std::atomic<int> primedFromDeviceWrite{-1};

    AudioLatencyDetector detector;
    // message thread only
    std::function<void(int)> calibrationCallback;
    CalibrationOutcome calibrationOutcome = CalibrationOutcome::none;
    int recoveries = 0;
    int rebalances = 0;
    int stallsSeen = 0;             // both sides' stall counts at the last speed tick
    int stallsAtStart = 0;          // and when the stream was reset
    int owingTicks = 0;             // speed ticks in a row at which a reader owed more than a block pair
    double holdUntilSeconds = -1.0; // the speed control holds until then (secondsStreaming)
    SpeedControl speedControlLaw;
    juce::int64 lastSpeedTick = StreamClock::noTime; // stream clock ticks
    double secondsStreaming = 0.0;                   // elapsed at the speed ticks since priming
    double phaseStartSeconds = 0.0;
    double rebalancedExcess = 0.0; // what rebalances moved the toDevice reader by (the other reader the opposite) //
                                   // when settling began: priming, or the end of a hold before running

    // The toDevice reader's excess at the last speed ticks, to look up what it was a pedal path ago.
    TickHistory toExcessHistory;
    // Readings are dropped while the delay-locked loops settle; those of the next 0.2 s tell where
    // priming put the rings; then the control runs. Each loop locks on at one jittered callback and
    // carries that error, which scales with the block, until its 0.5 Hz tracking takes it out (a
    // time constant of 1 / (2 pi 0.5 Hz)): 0.2 s suffices at 64-sample blocks, and each doubling
    // of the larger block adds ln 2 time constants (1.1 s at 1024). Only while stopped.
    static constexpr double baseSettlingSeconds = 0.2, measuringSeconds = 0.2;
    static constexpr int baseSettlingBlock = 64; // the largest block that settles in baseSettlingSeconds
    double settlingSeconds = baseSettlingSeconds;
    double delayError = 0.0;

    JUCE_DECLARE_NON_COPYABLE(AudioIODeviceSource)
};
