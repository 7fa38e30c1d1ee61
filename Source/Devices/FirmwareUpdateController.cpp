#include "FirmwareUpdateController.h"
#include "BootloaderStream.h"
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
const char* const notBackText = "Update failed\n\nPedal did not restart\nwith the new firmware";

constexpr int waitStepMs = 100;

/** juce::MidiBuffer keeps an event's size in 16 bits together with a 6-byte event header; a
    longer message would be dropped or corrupt the buffer, so such a stream is refused. */
constexpr size_t maximumMessageSize = 65535 - 6;
} // namespace

FirmwareUpdateController::FirmwareUpdateController(const juce::MemoryBlock& imageToWrite,
                                                   const juce::String& updateFilePath, int bootloaderWait,
                                                   int messagePacing, UsbBaseDeviceManager<UsbDevice>* pedalRegistry)
    : pedals(pedalRegistry), updateFile(updateFilePath), image(imageToWrite), bootloaderWaitMs(bootloaderWait),
      messagePacingMs(messagePacing)
{
    if (pedals == nullptr)
    {
        sharedPedals = std::make_unique<juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>>>();
        pedals = &sharedPedals->get();
    }
    bootRegistry->addListener(this);
}

FirmwareUpdateController::~FirmwareUpdateController()
{
    // The worker reads this object's members: it must be gone before they are.
    stopJob();
    juce::MultiTimer::stopTimer(bootloaderWaitTimer);
    juce::MultiTimer::stopTimer(returnWatchTimer);
    returnWatch.reset();
    bootRegistry->removeListener(this);
    if (auto* device = bootDevice.exchange(nullptr))
        device->detach(this);
}

bool FirmwareUpdateController::start(UsbDevice* currentPedal)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Nothing reaches the pedal before the whole stream has been read and checked.
    loadFailure = loadStream();
    if (loadFailure.isNotEmpty())
    {
        launchThread(0); // only reports the failure
        return false;
    }

    returnWatch =
        std::make_unique<PedalReturnWatch>(*pedals, currentPedal != nullptr ? currentPedal->getName() : juce::String());
    juce::MultiTimer::startTimer(returnWatchTimer, returnWatchPeriodMs);

    if (currentPedal == nullptr)
    {
        for (auto* candidate : bootRegistry->getDevices())
        {
            if (!candidate->hasListener())
            {
                bootDevice = candidate;
                break;
            }
        }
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
    return true;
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
    // After the whole stream the bootloader leaving is the pedal restarting: the worker has
    // closed its ports and waits for the pedal. Before that, the registry destroys the device
    // when this returns, so the worker must be done with it.
    if (!streamSent.load())
        stopJob();
}

void FirmwareUpdateController::timerCallback(int timerId)
{
    if (timerId == returnWatchTimer)
    {
        if (streamSent.load())
        {
            juce::MultiTimer::stopTimer(returnWatchTimer);
            returnWatch->arm();
        }
        return;
    }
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

    if (loadFailure.isNotEmpty())
    {
        setStatusMessage(loadFailure);
        return;
    }

    setStatusMessage(waitingText);
    if (!waitForBootloader())
    {
        result = resultNoBootloader;
        setStatusMessage(timeoutText);
        return;
    }

    if (!sendStream())
        return;

    if (!waitForReturn())
    {
        setStatusMessage(notBackText);
        return;
    }
    setStatusMessage(completeText);
    result = resultComplete;
}

juce::String FirmwareUpdateController::loadStream()
{
    return loadAndCheck(image, updateFile, stream, streamVersion);
}

juce::String FirmwareUpdateController::loadAndCheck(const juce::MemoryBlock& image, const juce::String& updateFile,
                                                    juce::MidiBuffer& messages, int& version)
{
    const bool fromFile = updateFile.isNotEmpty();
    juce::MemoryBlock fileData;
    // A relative path names no file (juce::File would resolve it against nothing sensible), and
    // a folder named like a firmware file is not one.
    if (fromFile && juce::File::isAbsolutePath(updateFile))
    {
        const juce::File file(updateFile);
        if (file.existsAsFile() && file.getSize() <= maximumUpdateFileSize)
            (void)file.loadFileAsData(fileData);
    }
    // Not copied: JUCE 7.0.5's MemoryBlock assignment hands memcpy a null pointer when empty.
    const auto& data = fromFile ? fileData : image;

    juce::MidiBuffer parsed;
    int parsedVersion = 0;
    if ((!fromFile || data.getSize() <= (size_t)maximumUpdateFileSize) && loadBuffer(parsed, data))
        parsedVersion = BootloaderStream::checkFirmware(parsed);
    if (parsedVersion == 0)
        return fromFile ? failedUpdateFileText : failedImageText;
    messages.swapWith(parsed);
    version = parsedVersion;
    return {};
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

bool FirmwareUpdateController::sendStream()
{
    setStatusMessage(updatingText);
    const int count = stream.getNumEvents();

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
        return false;
    }

    int index = 0;
    for (const auto event : stream)
    {
        if (threadShouldExit() || bootDevice.load() != device)
        {
            setStatusMessage(abortedText);
            device->close();
            return false;
        }
        device->sendMessageNow(event.getMessage());
        setProgress((double)((float)index / (float)count));
        ++index;
        // After the last message the ports close at once: the pedal may restart any moment.
        if (index < count)
            wait(messagePacingMs);
    }

    device->close();
    streamSent = true;
    return true;
}

bool FirmwareUpdateController::waitForReturn()
{
    // The pedal restarts with the new firmware: it must be back, reporting the version the
    // stream carries, within the same wait a bootloader is given.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)juce::jmax(0, returnWaitMs);
    while (!threadShouldExit() && returnWatch->getReturnedVersion() == 0)
    {
        if ((juce::int32)(juce::Time::getMillisecondCounter() - deadline) >= 0)
            break;
        wait(waitStepMs);
    }
    return returnWatch->getReturnedVersion() == streamVersion;
}
