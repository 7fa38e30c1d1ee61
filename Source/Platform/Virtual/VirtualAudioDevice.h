#pragma once

#include "VirtualPedal.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

/** The audio device of a virtual pedal. Its callback runs on its own thread, paced by the
    pedal's own clock: block k is due when (k + 1) * bufferSize samples have passed at
    sampleRate * (1 + drift), measured from start() on the system's steady clock. Jitter delays a
    callback without moving the clock; a stall delays one and the following ones catch up.

    The device plays its outputs into the pedal, which returns them through its effect to the
    inputs loopLatency (at least one buffer) plus VirtualPedal::converterLatency samples later:
    the pedal's converters. While a measurement window of the pedal is open, the first sound
    that follows at least measuringSilence silent samples and begins a block (where the
    computer's latency detector puts its pulse, after 16384 silent samples) is returned digitally,
    loopLatency samples later, and so is everything sent until that pulse is back (a pulse from
    another instance sharing the pedal comes within that time); then the window is closed. Any
    other sound after such a silence closes the window as music. After an unplug it reports one
    audioDeviceError and makes no further callbacks.

    The device thread neither allocates nor locks: buffers are sized in open().
*/
class VirtualAudioIODevice : public juce::AudioIODevice, private juce::Thread
{
public:
    /** Hears the start and the end of every callback of every virtual audio device, on the
        device's thread (tests arm their allocation trap with it). Must not allocate or lock. */
    struct CallbackObserver
    {
        virtual ~CallbackObserver() = default;
        virtual void callbackStarting() noexcept = 0;
        virtual void callbackFinished() noexcept = 0;
    };

    /** Installs an observer (null removes it); set it while no virtual device runs. */
    static void setCallbackObserver(CallbackObserver* observer) noexcept;

    VirtualAudioIODevice(std::shared_ptr<VirtualPedal> pedal, const juce::String& deviceName);
    ~VirtualAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override { return {"Output 1", "Output 2"}; }
    juce::StringArray getInputChannelNames() override { return {"Input 1", "Input 2"}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0, 88200.0, 96000.0}; }
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return 256; }

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                      int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return isThreadRunning(); }
    juce::String getLastError() override { return lastError; }

    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 24; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    // The music's way: the loop and the converters.
    int getOutputLatencyInSamples() override { return musicLatency() / 2; }
    int getInputLatencyInSamples() override { return musicLatency() - musicLatency() / 2; }

    static constexpr int maximumBufferSize = 8192;
    /** The silence that tells a coming measuring pulse from music (the detector's is 16384). */
    static constexpr int measuringSilence = 8192;

private:
    void run() override;
    bool waitUntil(double systemSeconds);
    void processOneBlock();
    /** Decides where this block's outputs go (the digital loopback up to loopbackUntil). */
    void followMeasurement();
    int musicLatency() const noexcept { return effectiveLatency + VirtualPedal::converterLatency; }

    std::shared_ptr<VirtualPedal> pedal;
    const int generationCreated;

    // written: message thread while the device thread is stopped; read: device thread
    bool opened = false;
    double sampleRate = 44100.0;
    int bufferSize = 256;
    int effectiveLatency = 0;
    juce::BigInteger activeInputs, activeOutputs;
    int numInputs = 0, numOutputs = 0;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::String lastError;

    // used by the device thread only (sized in open): the digital loopback (effectiveLatency)
    // and the converters' way (musicLatency); each output sample goes into one of them
    juce::AudioBuffer<float> inputs, outputs, loop, converters;
    int watchedWindow = 0;             // the pedal's measurement window being followed, 0: none
    juce::int64 windowSamplesLeft = 0; // until it expires
    juce::int64 silentRun = 0;         // silent output samples up to the current block
    juce::int64 loopbackUntil = -1;    // the last output sample that goes into the loopback
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    juce::int64 samplesDone = 0;
    bool errorReported = false;

    JUCE_DECLARE_NON_COPYABLE(VirtualAudioIODevice)
};

/** The audio device type of the virtual pedals: lists the audio device of every pedal whose
    audio endpoint is present, under its name, and creates it. */
class VirtualAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    using PedalList = std::vector<std::shared_ptr<VirtualPedal>>;
    using PedalSource = std::function<PedalList()>;

    explicit VirtualAudioIODeviceType(PedalSource source);

    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

private:
    PedalSource pedals;
    PedalList scanned;
};
