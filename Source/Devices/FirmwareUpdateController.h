#pragma once

#include "UsbBootDevice.h"
#include "Utilities/ThreadWithProgress.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Writes a firmware message stream into a pedal's bootloader: one update, one object.

    The stream comes from a user's ".syx" file (when a path is given) or from the image handed in
    (the carried or a downloaded payload). It is parsed completely before the pedal is touched.
    The job then waits for a bootloader in the bootloader registry, opens its ports and sends the
    messages one by one, a fixed pause after each; whatever the bootloader answers is ignored.
    Progress and status texts reach the dialog through ThreadWithProgress; it reads getResult()
    when told threadComplete.

    Threads: run() on the worker; registry notifications, timer 0, start() and destruction on the
    message thread. The worker uses only the one bootloader it opened, never the registry's list;
    the registry destroys that bootloader only after deviceRemoved, which stops the worker first.
*/
class FirmwareUpdateController : public ThreadWithProgress,
                                 private juce::MultiTimer,
                                 public UsbBaseDeviceManager<UsbBootDevice>::Listener,
                                 public UsbBootDevice::Listener
{
public:
    enum Result
    {
        resultComplete = 0,
        resultNoBootloader = 2,
        resultFailed = -1
    };

    enum TimerIds
    {
        bootloaderWaitTimer = 0
    };

    static constexpr int defaultBootloaderWaitMs = 60000;
    static constexpr int defaultMessagePacingMs = 10;
    /** A firmware stream is tens of kilobytes; a user's file beyond this is not read. */
    static constexpr juce::int64 maximumUpdateFileSize = 4 * 1024 * 1024;

    /** Takes hold of the bootloader registry and listens to it. Message thread. The waits are
        the product's unless a test asks for shorter ones. */
    FirmwareUpdateController(const juce::MemoryBlock& image, const juce::String& updateFile,
                             int bootloaderWaitMs = defaultBootloaderWaitMs,
                             int messagePacingMs = defaultMessagePacingMs);
    ~FirmwareUpdateController() override;

    /** Starts the update. With no pedal in normal mode (null), the first bootloader already
        listed is written; otherwise the job waits for one (timer 0 bounds the wait). With a
        pedal, its audio device is destroyed and then it is sent EnterFirmwareUpdate, so that it
        restarts in its bootloader. Message thread; once. */
    void start(UsbDevice* currentPedal);

    /** 0 update complete, 2 no bootloader within the wait, -1 anything else (-1 from the start
        of run()). Any thread. */
    int getResult() const noexcept { return result.load(); }
    UsbBootDevice* getBootDevice() const noexcept { return bootDevice.load(); }

    /** Parses a firmware message stream (complete SysEx messages end to end, nothing else) into
        the buffer, all at sample position 0 in stream order. False, with the buffer untouched,
        when the data is empty or not such a stream. */
    static bool loadBuffer(juce::MidiBuffer& buffer, const juce::MemoryBlock& data);

    // Bootloader registry (message thread).
    void deviceAdded(UsbBootDevice* device) override;
    void deviceRemoved(UsbBootDevice* device) override;

private:
    void run() override;
    using ThreadWithProgress::timerCallback;
    void timerCallback(int timerId) override;

    bool loadStream(juce::MidiBuffer& buffer);
    bool waitForBootloader();
    void sendStream(const juce::MidiBuffer& buffer);

    // written: worker thread (run); read: any thread
    std::atomic<int> result{0};
    // written: message thread (atomic exchanges); read: worker thread
    std::atomic<UsbBootDevice*> bootDevice{nullptr};
    // message thread only: keeps the registry alive while this update lives
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootRegistry;
    // set at construction; read by the worker
    const juce::String updateFile;
    const juce::MemoryBlock image;
    const int bootloaderWaitMs;
    const int messagePacingMs;

    JUCE_DECLARE_NON_COPYABLE(FirmwareUpdateController)
};
