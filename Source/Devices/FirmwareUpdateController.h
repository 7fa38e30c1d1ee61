#pragma once

#include "PedalReturnWatch.h"
#include "UsbBootDevice.h"
#include "Utilities/ThreadWithProgress.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Writes a firmware message stream into a pedal's bootloader: one update, one object.

    The stream comes from a user's ".syx" file (when a path is given) or from the image handed in
    (the carried or a downloaded payload). start() reads it, parses it and checks that it is a
    firmware of the bootloader's format (BootloaderStream) before the pedal is touched: a stream
    that fails sends nothing and leaves the pedal as it was. The job then waits for a bootloader
    in the bootloader registry, opens its ports and sends the messages one by one, a fixed pause
    after each; whatever the bootloader answers is ignored. The update is complete only when the
    pedal came back (PedalReturnWatch) within the bootloader wait, reporting the version the
    firmware carries; otherwise it failed. Progress and status texts reach the dialog through
    ThreadWithProgress; it reads getResult() when told threadComplete.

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
        bootloaderWaitTimer = 0,
        /** Hands the written pedal over to the return watch once the stream is out. */
        returnWatchTimer = 1
    };
    static constexpr int returnWatchPeriodMs = 100;

    static constexpr int defaultBootloaderWaitMs = 60000;
    static constexpr int defaultMessagePacingMs = 10;
    /** After the stream, the pedal has as long to come back as a bootloader has to appear. */
    static constexpr int defaultReturnWaitMs = defaultBootloaderWaitMs;
    /** A firmware stream is tens of kilobytes; a user's file beyond this is not read. */
    static constexpr juce::int64 maximumUpdateFileSize = 4 * 1024 * 1024;

    /** Takes hold of the bootloader registry and listens to it. Message thread. The waits are
        the product's unless a test asks for shorter ones. The pedal's return is looked for in
        the given pedal registry, or in the process's shared one when none is given. */
    FirmwareUpdateController(const juce::MemoryBlock& image, const juce::String& updateFile,
                             int bootloaderWaitMs = defaultBootloaderWaitMs,
                             int messagePacingMs = defaultMessagePacingMs,
                             UsbBaseDeviceManager<UsbDevice>* pedalRegistry = nullptr);
    ~FirmwareUpdateController() override;

    /** Starts the update. First the stream is loaded and checked completely; when it fails the
        job only reports why and nothing is touched (false). With no pedal in normal mode (null),
        the first bootloader already listed that nobody writes is written; otherwise the job
        waits for one (timer 0 bounds the wait). With a pedal, its audio device is destroyed and
        then it is sent EnterFirmwareUpdate, so that it restarts in its bootloader. Message
        thread; once. */
    bool start(UsbDevice* currentPedal);

    /** How long the pedal may take to come back after the stream. Message thread, before start(). */
    void setReturnWait(int milliseconds) noexcept { returnWaitMs = milliseconds; }

    /** The version the checked stream carries (0 before start() or when it failed). */
    int getStreamVersion() const noexcept { return streamVersion; }
    /** The version the pedal came back with (0 until then). Any thread. */
    int getReturnedVersion() const noexcept { return returnWatch != nullptr ? returnWatch->getReturnedVersion() : 0; }
    /** The identity of the pedal that came back (empty until then). Message thread. */
    juce::String getReturnedIdentity() const
    {
        return returnWatch != nullptr ? returnWatch->getFoundIdentity() : juce::String();
    }

    /** 0 update complete, 2 no bootloader within the wait, -1 anything else (-1 from the start
        of run()). Any thread. */
    int getResult() const noexcept { return result.load(); }
    UsbBootDevice* getBootDevice() const noexcept { return bootDevice.load(); }

    /** Reads the update file (when a path is given) or the image, parses it and checks that it is
        one firmware of the bootloader's format. Returns the failure text ("Failed to load update
        file", "Failed to load firmware image"), or empty with the messages and the firmware's
        version filled in. Touches no pedal; start() runs it first. Any thread. */
    static juce::String loadAndCheck(const juce::MemoryBlock& image, const juce::String& updateFile,
                                     juce::MidiBuffer& messages, int& version);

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

    /** The failure text, or empty when the stream loaded and is a firmware. Message thread. */
    juce::String loadStream();
    bool waitForBootloader();
    bool sendStream();
    bool waitForReturn();

    // written: worker thread (run); read: any thread
    std::atomic<int> result{0};
    // written: message thread (atomic exchanges); read: worker thread
    std::atomic<UsbBootDevice*> bootDevice{nullptr};
    // message thread only: keeps the registry alive while this update lives
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootRegistry;
    // written: message thread in start(), before the worker is launched; read: worker thread
    juce::MidiBuffer stream;
    juce::String loadFailure;
    int streamVersion = 0;
    // written: worker thread, once its ports are closed after the whole stream went out;
    // read: message thread (the bootloader leaving then is the pedal restarting, not an abort)
    std::atomic<bool> streamSent{false};
    // message thread only: where the pedal's return is looked for; the watch is made in start()
    // and read by the worker only through its atomic version
    std::unique_ptr<juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>>> sharedPedals;
    UsbBaseDeviceManager<UsbDevice>* pedals = nullptr;
    std::unique_ptr<PedalReturnWatch> returnWatch;
    // set at construction; read by the worker
    const juce::String updateFile;
    const juce::MemoryBlock image;
    const int bootloaderWaitMs;
    const int messagePacingMs;
    // written: message thread before start(); read: worker thread
    int returnWaitMs = defaultReturnWaitMs;

    JUCE_DECLARE_NON_COPYABLE(FirmwareUpdateController)
};
