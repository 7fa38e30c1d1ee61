#include "FirmwareUpdateController.h"
#include "SysexMessage.h"

namespace
{
const char* const failedUpdateFileText = "Failed to load update file";
const char* const failedImageText = "Failed to load firmware image";
const char* const waitingText = "Waiting for device...\n\nDO NOT UNPLUG PEDAL!";
const char* const timeoutText = "Operation timeout\n\nDevice not found\nor not ready";
const char* const updatingText = "Updating...\n\nDO NOT UNPLUG PEDAL!";
const char* const abortedText = "Aborted";
const char* const completeText = "Update complete";

constexpr int waitStepMs = 100;

/** juce::MidiBuffer keeps an event's size in 16 bits together with a 6-byte event header; a
    longer message would be dropped or corrupt the buffer, so such a stream is refused. */
constexpr size_t maximumMessageSize = 65535 - 6;
} // namespace

FirmwareUpdateController::FirmwareUpdateController(const juce::MemoryBlock& imageToWrite,
                                                   const juce::String& updateFilePath, int bootloaderWait,
                                                   int messagePacing)
    : updateFile(updateFilePath), image(imageToWrite), bootloaderWaitMs(bootloaderWait), messagePacingMs(messagePacing)
{
    bootRegistry->addListener(this);
}

FirmwareUpdateController::~FirmwareUpdateController()
{
    // The worker reads this object's members: it must be gone before they are.
    stopJob();
    juce::MultiTimer::stopTimer(bootloaderWaitTimer);
    bootRegistry->removeListener(this);
    if (auto* device = bootDevice.exchange(nullptr))
        device->detach(this);
}

void FirmwareUpdateController::start(UsbDevice* currentPedal)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (currentPedal == nullptr && bootRegistry->getNumDevices() > 0)
    {
        auto* first = bootRegistry->getDevice(0);
        if (!first->hasListener())
            bootDevice = first;
    }

    if (auto* device = bootDevice.load())
        device->attach(this);
    else
        juce::MultiTimer::startTimer(bootloaderWaitTimer, bootloaderWaitMs);

    launchThread(0);

    if (currentPedal != nullptr)
    {
        // The pedal's audio device goes before the pedal restarts into its bootloader, so that no
        // stream runs against a device that is about to vanish.
        auto& driver = currentPedal->getDriver();
        driver.destroyAudioDevice();
        driver.sendSysExMessage(SysexProtocol::connectionCommand, SysexProtocol::EnterFirmwareUpdate, nullptr, 0);
    }
}

//==============================================================================
void FirmwareUpdateController::deviceAdded(UsbBootDevice* device)
{
    if (bootDevice.load() != nullptr || device->hasListener())
        return;
    bootDevice = device;
    device->attach(this);
    juce::MultiTimer::stopTimer(bootloaderWaitTimer);
}

void FirmwareUpdateController::deviceRemoved(UsbBootDevice* device)
{
    if (device != bootDevice.load())
        return;
    jassert(device->isAttachedTo(this));
    device->detach(this);
    bootDevice.exchange(nullptr);
    juce::MultiTimer::stopTimer(bootloaderWaitTimer);
    // The registry destroys the device when this returns: the worker must be done with it.
    stopJob();
}

void FirmwareUpdateController::timerCallback(int timerId)
{
    if (timerId != bootloaderWaitTimer)
        return;
    juce::MultiTimer::stopTimer(bootloaderWaitTimer);
    stopJob();
}

//==============================================================================
bool FirmwareUpdateController::loadBuffer(juce::MidiBuffer& buffer, const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const juce::uint8*>(data.getData());
    const size_t size = data.getSize();

    juce::MidiBuffer parsed;
    bool messageOpen = false;
    size_t start = 0;
    for (size_t p = 0; p < size; ++p)
    {
        const auto byte = bytes[p];
        if (byte == 0xF0)
        {
            // A message that never ended is dropped; the new one starts here.
            messageOpen = true;
            start = p;
        }
        else if (!messageOpen)
        {
            return false;
        }
        else if (byte == 0xF7)
        {
            const size_t length = p - start + 1;
            if (length > maximumMessageSize || !parsed.addEvent(bytes + start, (int)length, 0))
                return false;
            messageOpen = false;
        }
        else if (byte >= 0x80)
        {
            return false;
        }
    }

    if (messageOpen || parsed.getNumEvents() == 0)
        return false;

    buffer.addEvents(parsed, 0, -1, 0);
    return true;
}

//==============================================================================
void FirmwareUpdateController::run()
{
    setProgress(-1.0);
    result = resultFailed;

    juce::MidiBuffer buffer;
    if (!loadStream(buffer))
        return;

    setStatusMessage(waitingText);
    if (!waitForBootloader())
    {
        result = resultNoBootloader;
        setStatusMessage(timeoutText);
        return;
    }

    sendStream(buffer);
}

bool FirmwareUpdateController::loadStream(juce::MidiBuffer& buffer)
{
    if (updateFile.isEmpty())
    {
        if (loadBuffer(buffer, image))
            return true;
        setStatusMessage(failedImageText);
        return false;
    }

    juce::MemoryBlock data;
    // A relative path names no file (juce::File would resolve it against nothing sensible).
    if (juce::File::isAbsolutePath(updateFile))
    {
        const juce::File file(updateFile);
        if (file.existsAsFile() && file.getSize() <= maximumUpdateFileSize)
            (void)file.loadFileAsData(data);
    }
    if (data.getSize() <= (size_t)maximumUpdateFileSize && loadBuffer(buffer, data))
        return true;
    setStatusMessage(failedUpdateFileText);
    return false;
}

bool FirmwareUpdateController::waitForBootloader()
{
    while (bootDevice.load() == nullptr)
    {
        if (threadShouldExit())
            return false;
        wait(waitStepMs);
    }
    return true;
}

void FirmwareUpdateController::sendStream(const juce::MidiBuffer& buffer)
{
    setStatusMessage(updatingText);
    const int count = buffer.getNumEvents();

    // From here until close() the worker owns the bootloader's ports; nothing else opens, uses or
    // closes them (see MidiDevice).
    auto* device = bootDevice.load();
    device->open();
    if (!device->isOutputOpen())
    {
        // Listed but not ready (another program may hold its port): nothing can be sent, so the
        // update has not happened. The dialog offers to try again, as for a missing bootloader.
        device->close();
        result = resultNoBootloader;
        setStatusMessage(timeoutText);
        return;
    }

    int index = 0;
    for (const auto event : buffer)
    {
        if (threadShouldExit() || bootDevice.load() != device)
        {
            setStatusMessage(abortedText);
            device->close();
            return;
        }
        device->sendMessageNow(event.getMessage());
        setProgress((double)((float)index / (float)count));
        ++index;
        wait(messagePacingMs);
    }

    device->close();
    setStatusMessage(completeText);
    result = resultComplete;
}
