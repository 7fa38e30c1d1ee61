#pragma once

#include "AudioIODeviceSource.h"
#include "AudioPeakDetector.h"
#include "SysexMessage.h"

class UsbDeviceController;

/** One plug-in instance's connection to a shared pedal: its stream bridge, its peak meters and
    the listeners (the owning processor) that hear the pedal's messages. Created and destroyed by
    the pedal on the message thread; the pedal's device thread reaches the stream through the
    controller's routing, the host's audio thread through getNextAudioBlock.
*/
class UsbDeviceClient : private AudioIODeviceSource::DeviceLink
{
public:
    struct ClientListener
    {
        virtual ~ClientListener() = default;
        virtual void incomingMidiMessage(SysexMessage&) {}
        virtual void incomingMidiMessageComplete(unsigned char /*command*/, unsigned char /*subCommand*/) {}
        virtual void deviceConnected() = 0;
        virtual void latencyChanged(int) {}
    };

    UsbDeviceClient(UsbDeviceController& controller, const juce::String& deviceName, int number);
    ~UsbDeviceClient() override;

    /** Host audio thread: the stream's host side, then the peaks. */
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info);
    /** Sets the driver's sample rate (truncated) and prepares the stream. */
    void prepareToPlay(int blockSize, double sampleRate);

    /** The pedal answered the connect request (first client only): in Audio mode a stream
        without extra latency measures the loop first; then the listeners hear it. */
    void deviceConnected(int mode);
    /** Starts a loop measurement whose result is sent as CalibrateEnd and stored as
        "extraLatency". */
    void startLatencyCalibration();

    void addListener(ClientListener* l) { listeners.add(l); }
    void removeListener(ClientListener* l) { listeners.remove(l); }
    template <typename Callback>
    void callListeners(Callback&& callback)
    {
        listeners.call(std::forward<Callback>(callback));
    }

    AudioIODeviceSource& getStream() noexcept { return stream; }
    AudioPeakDetector& getPeaks() noexcept { return peaks; }
    UsbDeviceController& getController() noexcept { return controller; }
    const juce::String& getDeviceName() const noexcept { return deviceName; }
    int getNumber() const noexcept { return number; }

    /** PedalModeConfig in Pedalboard mode (0 IN, 1 OUT), else -1. Message thread writes. */
    void setPedalMode(int mode) noexcept { pedalMode.store(mode); }
    int getPedalMode() const noexcept { return pedalMode.load(); }

private:
    bool audioDeviceExists() override;
    bool isAudioDeviceOpen() override;
    void closeAudioDevice() override;
    void openAndStartAudioDevice(int sampleRate, int bufferSize) override;
    void sendStreamLatencyReport(juce::uint8 low, juce::uint8 high) override;

    UsbDeviceController& controller;
    // written: message thread; read: both audio threads
    std::atomic<int> pedalMode{-1};
    AudioIODeviceSource stream{this, &pedalMode};
    AudioPeakDetector peaks;
    const juce::String deviceName;
    const int number;
    juce::ListenerList<ClientListener> listeners;

    JUCE_DECLARE_NON_COPYABLE(UsbDeviceClient)
};
