/*
 * Runs FirmwareUpdateController against virtual pedals, from the request to restart up to the
 * pedal's return with its new version. A test adds a pedal, starts an update with an image or the
 * path of a file, and runs the message loop until the listener has counted a completion. It then
 * compares the controller's result and status texts with the pedal's own counters of requests,
 * messages and finished updates. The bootloader registry is shared with the controller, while the
 * pedal registry belongs to the fixture and is handed over by pointer, so a controller has to be
 * destroyed before it.
 */
#include "Devices/FirmwareImage.h"
#include "Devices/FirmwareUpdateController.h"
#include "Platform/Virtual/VirtualBootloader.h"
#include "devices/DeviceTestSupport.h"

#include <gtest/gtest.h>

using device_tests::ScopedVirtualPlatform;
using testing_support::runMessageLoopUntil;

namespace
{
// These texts are compared as whole strings, line breaks included, so a change of wording in the
// controller has to be made here too.
const juce::String waitingText = "Waiting for device...\n\nDO NOT UNPLUG PEDAL!";
const juce::String updatingText = "Updating...\n\nDO NOT UNPLUG PEDAL!";
const juce::String timeoutText = "Operation timeout\n\nDevice not found\nor not ready";

/** Generous: the suite runs on a loaded 2-core machine. */
constexpr int deadlineMs = 60000;

// Records what the controller reports, with the statuses in order of arrival. The flag passed to
// threadComplete is ignored; tests read the outcome from the controller's getResult instead.
struct UpdateEvents : ThreadWithProgress::Listener
{
    juce::StringArray statuses;
    int completions = 0;
    double lastProgress = 0.0;
    void setStatusMessage(const juce::String& s) override { statuses.add(s); }
    void setProgress(double p) override { lastProgress = p; }
    void threadComplete(bool) override { ++completions; }
    // Needed before a second update in the same test: waitForCompletion only looks for a count
    // above 0 and would return at once on the count of the previous run.
    void clear()
    {
        statuses.clear();
        completions = 0;
        lastProgress = 0.0;
    }
};

// Counts with the controller's own loader, so the number can be compared directly with the pedal's
// bootloaderMessages.
int countMessages(const juce::MemoryBlock& stream)
{
    juce::MidiBuffer buffer;
    EXPECT_TRUE(FirmwareUpdateController::loadBuffer(buffer, stream));
    return buffer.getNumEvents();
}

// Equal arguments give equal bytes, so a test may call this twice and get the same stream. The
// default 3000 bytes in blocks of 200 make 15 blocks.
juce::MemoryBlock userFirmware(int version, int size = 3000)
{
    juce::MemoryBlock data((size_t)size);
    for (int i = 0; i < size; ++i)
        data[(size_t)i] = (char)((i * 13) & 0x7F);
    return VirtualBootloader::makeStream(version, data, 200);
}

struct FirmwareUpdate : ::testing::Test
{
    // The platform first: both registries take the platform in force when they are made.
    ScopedVirtualPlatform virtualPlatform;
    UsbBaseDeviceManager<UsbDevice> pedals;
    // A SharedResourcePointer refers to the one object shared by all its users in the process, so
    // devices seen here can be compared by address with the one the controller has taken.
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootloaders;
    juce::TemporaryFile syxFile{".syx"};
    UpdateEvents events;
    std::unique_ptr<FirmwareUpdateController> controller;

    // Stops an update that may still be running while the listener, the registries and the
    // platform it works with all exist, also when an assertion has ended the test early.
    ~FirmwareUpdate() override { controller.reset(); }

    // The delay is the time the bootloader takes to show after the restart; -1 means it never
    // shows.
    std::shared_ptr<VirtualPedal> addPedal(const juce::String& identity, int bootloaderDelayMs = 100,
                                           const juce::String& bootloaderName = "KVO MIDI Bootloader")
    {
        VirtualPedalConfig config;
        config.identity = identity;
        config.bootloaderDelayMs = bootloaderDelayMs;
        config.bootloaderPortName = bootloaderName;
        return virtualPlatform.platform->addPedal(config);
    }

    /** The pedal's record once the registry has found it. */
    UsbDevice* waitForPedal(const juce::String& identity)
    {
        // The result of the wait is not needed: after a timeout the lookup below finds nothing and
        // returns null, which callers have to check.
        runMessageLoopUntil([&] { return pedals.findDevice(identity) != nullptr; }, deadlineMs);
        return pedals.findDevice(identity);
    }

    /** Takes the pedal in Audio mode and waits until its audio runs. */
    UsbDevice* connectWithAudio(const std::shared_ptr<VirtualPedal>& pedal)
    {
        auto* device = waitForPedal(pedal->getConfig().identity);
        if (device == nullptr)
            return nullptr;
        device->getDriver().connect(modeAudio);
        // Both conditions are needed: the driver may have its audio device before the pedal has
        // counted a first audio call, and tests rely on audio that is really running.
        runMessageLoopUntil(
            [&] { return device->getDriver().getAudioDevice() != nullptr && pedal->getState().audioCalls > 0; },
            deadlineMs);
        return device;
    }

    /** The version a fresh connection of the pedal reports. */
    int reportedVersion(const juce::String& identity)
    {
        auto* device = waitForPedal(identity);
        // -1 stands for a pedal that was not found or did not answer, and so differs from any
        // version a test expects.
        if (device == nullptr)
            return -1;
        // The registry may still hold the record from before the restart: only a reply to this
        // request counts.
        auto& driver = device->getDriver();
        device_tests::DriverEvents replies;
        // Listening starts before connecting, so a quick reply is not missed.
        driver.addListener(&replies);
        driver.connect(modeControl);
        const bool answered = runMessageLoopUntil([&] { return replies.find(1, 2) != nullptr; }, deadlineMs);
        // The listener is a local object, so it has to come off before the return, whether an
        // answer came or not.
        driver.removeListener(&replies);
        return answered ? driver.getFirmwareVersion() : -1;
    }

    // Replaces the fixture's controller and starts the new one. The new controller is built before
    // the assignment destroys the old, but is started only afterwards, so by then the old one has
    // let go of its bootloader. An empty file path selects the image; a null pedal means that no
    // pedal is asked to restart and a bootloader is expected to be there.
    void startUpdate(const juce::MemoryBlock& image, const juce::String& file, UsbDevice* pedal,
                     int bootloaderWaitMs = deadlineMs, int pacingMs = 1)
    {
        controller = std::make_unique<FirmwareUpdateController>(image, file, bootloaderWaitMs, pacingMs, &pedals);
        // Added before start, because start itself can already lead to a status text.
        controller->addListener(&events);
        controller->start(pedal);
    }

    void writeSyx(const juce::MemoryBlock& content)
    {
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(syxFile.getFile().replaceWithData(content.getData(), content.getSize()));
    }

    bool waitForCompletion()
    {
        // Twice the deadline, because an update may spend one whole deadline waiting for a
        // bootloader and still has to send the stream and see the pedal return.
        return runMessageLoopUntil([&] { return events.completions > 0; }, deadlineMs * 2);
    }

    bool waitForBootloaders(int count)
    {
        // Waits for the exact number, so 0 waits until the last bootloader has gone.
        return runMessageLoopUntil([&] { return bootloaders->getNumDevices() == count; }, deadlineMs);
    }
};

TEST_F(FirmwareUpdate, CarriedImageGoesToTheSelectedPedalWhichComesBackWithTheNewVersion)
{
    auto pedal = addPedal("KVO-0001");
    auto* device = connectWithAudio(pedal);
    ASSERT_NE(device, nullptr);
    // If the pedal already had the carried version, the version check at the end would prove
    // nothing.
    ASSERT_NE(FirmwareImage::getFirmwareVersion(), pedal->getState().firmwareVersion);

    startUpdate(FirmwareImage::getPayload(), {}, device);
    // the audio device went before the request was sent
    EXPECT_EQ(device->getDriver().getAudioDevice(), nullptr);
    device = nullptr; // the registry drops the record when the pedal restarts

    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultComplete);
    EXPECT_EQ(events.statuses, (juce::StringArray{waitingText, updatingText, "Update complete"}));

    // A copy taken at one moment, so the counters compared below belong together.
    const auto state = pedal->getState();
    EXPECT_EQ(state.firmwareUpdateRequests, 1);
    EXPECT_GE(state.audioCallsAtFirmwareRequest, 0);
    // connectWithAudio has seen audio running, so equal counts mean that it stopped before the
    // request and did not resume.
    EXPECT_EQ(state.audioCalls, state.audioCallsAtFirmwareRequest) << "audio ran after EnterFirmwareUpdate";
    EXPECT_EQ(state.bootloaderMessages, countMessages(FirmwareImage::getPayload()));
    EXPECT_EQ(state.firmwareUpdatesCompleted, 1);
    EXPECT_EQ(state.firmwareStreamsRejected, 0);

    EXPECT_EQ(reportedVersion("KVO-0001"), FirmwareImage::getFirmwareVersion());
    // the bootloader is gone, and the controller let go of it
    EXPECT_TRUE(waitForBootloaders(0));
    EXPECT_EQ(controller->getBootDevice(), nullptr);
    // Asked again after reconnecting: reading the version must not have sent the pedal into
    // another update.
    EXPECT_EQ(pedal->getState().firmwareUpdateRequests, 1);
}

TEST_F(FirmwareUpdate, UserFileGoesToABootloaderAlreadyPresentWithoutWaiting)
{
    auto pedal = addPedal("KVO-0002");
    pedal->enterBootloader();
    ASSERT_TRUE(waitForBootloaders(1));
    // Comes to 0x130001: 19 in the upper byte, 0 in the middle and 1 in the lower.
    const int version = (19 << 16) | (0 << 8) | 1;
    ASSERT_TRUE(syxFile.getFile().replaceWithData(userFirmware(version).getData(), userFirmware(version).getSize()));

    // a short bootloader wait: had the job waited for a new bootloader, it would time out
    startUpdate({}, syxFile.getFile().getFullPathName(), nullptr, 1);
    // Checked before the message loop runs again, so the bootloader has to be taken within start
    // itself.
    EXPECT_EQ(controller->getBootDevice(), bootloaders->getDevice(0));

    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultComplete);
    // with the bootloader there at once, the texts before the last may share a tick with it
    ASSERT_FALSE(events.statuses.isEmpty());
    EXPECT_EQ(events.statuses.strings.getLast(), "Update complete");
    EXPECT_FALSE(events.statuses.contains(timeoutText));
    EXPECT_EQ(pedal->getState().firmwareUpdatesCompleted, 1);
    // The pedal was put into its bootloader directly, so the controller had no reason to ask for a
    // restart.
    EXPECT_EQ(pedal->getState().firmwareUpdateRequests, 0);
    EXPECT_EQ(reportedVersion("KVO-0002"), version);
}

TEST_F(FirmwareUpdate, NoBootloaderWithinTheWaitEndsWithTheTimeout)
{
    auto pedal = addPedal("KVO-0003", -1); // restarts, but its bootloader never shows
    auto* device = connectWithAudio(pedal);
    ASSERT_NE(device, nullptr);

    // 1500 ms is far longer than a bootloader normally takes here, 100 ms, yet spares the test the
    // full deadline.
    startUpdate(FirmwareImage::getPayload(), {}, device, 1500);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultNoBootloader);
    EXPECT_EQ(events.statuses, (juce::StringArray{waitingText, timeoutText}));
    // The request did go out; what failed is the wait after it, so not one message of the stream
    // was sent.
    EXPECT_EQ(pedal->getState().firmwareUpdateRequests, 1);
    EXPECT_EQ(pedal->getState().bootloaderMessages, 0);
}

TEST_F(FirmwareUpdate, BootloaderVanishingWhileSendingAborts)
{
    auto pedal = addPedal("KVO-0004");
    pedal->enterBootloader();
    // Set before the update starts: the pedal disappears after its fifth message, and the count at
    // the end has to be exactly 5.
    pedal->unplugDuringUpdate(5);
    ASSERT_TRUE(waitForBootloaders(1));

    // paced slowly enough that the registry notices the unplug long before the stream ends
    startUpdate(FirmwareImage::getPayload(), {}, nullptr, deadlineMs, 60);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultFailed);
    ASSERT_FALSE(events.statuses.isEmpty());
    EXPECT_EQ(events.statuses.strings.getLast(), "Aborted");
    EXPECT_FALSE(events.statuses.contains("Update complete"));
    EXPECT_EQ(controller->getBootDevice(), nullptr);
    EXPECT_EQ(pedal->getState().bootloaderMessages, 5);
    EXPECT_EQ(pedal->getState().firmwareUpdatesCompleted, 0);
}

TEST_F(FirmwareUpdate, ABootloaderWhosePortCannotBeOpenedIsNotReportedAsUpdated)
{
    auto pedal = addPedal("KVO-0008");
    pedal->enterBootloader();
    ASSERT_TRUE(waitForBootloaders(1));
    // The port stays listed, so the registry still shows the bootloader, but opening it fails.
    pedal->setOutputPortsBusy(true);

    startUpdate(FirmwareImage::getPayload(), {}, nullptr);
    ASSERT_TRUE(waitForCompletion());
    // A port that will not open ends like a bootloader that never came, with the same result and
    // the same text.
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultNoBootloader);
    ASSERT_FALSE(events.statuses.isEmpty());
    EXPECT_EQ(events.statuses.strings.getLast(), timeoutText);
    EXPECT_FALSE(events.statuses.contains("Update complete"));
    EXPECT_EQ(pedal->getState().bootloaderMessages, 0);

    // Once the port is free, trying again updates the pedal.
    pedal->setOutputPortsBusy(false);
    events.clear();
    startUpdate(FirmwareImage::getPayload(), {}, nullptr);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultComplete);
    EXPECT_EQ(pedal->getState().firmwareUpdatesCompleted, 1);
}

TEST_F(FirmwareUpdate, SecondBootloaderIsIgnored)
{
    auto first = addPedal("KVO-0005");
    // The other port name gives this pedal a boot identity of its own; the delay is only spelled
    // out to reach that argument.
    auto second = addPedal("KVO-0006", 100, "USB MIDI Bootloader");
    first->enterBootloader();
    ASSERT_TRUE(waitForBootloaders(1));

    // At 20 ms a message the stream lasts long enough for the second bootloader to appear while
    // the first is being written.
    startUpdate(FirmwareImage::getPayload(), {}, nullptr, deadlineMs, 20);
    auto* written = controller->getBootDevice();
    ASSERT_NE(written, nullptr);
    ASSERT_TRUE(runMessageLoopUntil([&] { return events.statuses.contains(updatingText); }, deadlineMs));

    second->enterBootloader();
    ASSERT_TRUE(waitForBootloaders(2));
    EXPECT_EQ(controller->getBootDevice(), written);
    for (auto* device : bootloaders->getDevices())
        EXPECT_EQ(device->isAttachedTo(controller.get()), device == written);

    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultComplete);
    EXPECT_EQ(first->getState().firmwareUpdatesCompleted, 1);
    EXPECT_EQ(second->getState().bootloaderMessages, 0);
}

TEST_F(FirmwareUpdate, StreamThatDoesNotLoadNeverReachesThePedal)
{
    auto pedal = addPedal("KVO-0007");
    pedal->enterBootloader();
    ASSERT_TRUE(waitForBootloaders(1));

    auto strayByte = userFirmware(0x010000);
    const juce::uint8 zero = 0;
    // A zero after the closing F7 lies outside any SysEx frame, so the file as a whole no longer
    // loads although the firmware before it is intact.
    strayByte.append(&zero, 1);
    const auto folder = syxFile.getFile().getParentDirectory();

    struct Case
    {
        const char* name;
        juce::MemoryBlock image;
        juce::String file;         // path handed to the controller
        juce::MemoryBlock content; // written to syxFile first when the path is syxFile
        juce::String status;
    };
    // The status names the source that was tried. A path, once given, decides alone: a bad file is
    // not replaced by the good image passed with it. Only with an empty path is the image used,
    // and then the text speaks of the image.
    const Case cases[] = {
        {"stray byte after the last F7",
         {},
         syxFile.getFile().getFullPathName(),
         strayByte,
         "Failed to load update file"},
        {"empty file", {}, syxFile.getFile().getFullPathName(), {}, "Failed to load update file"},
        {"missing file", {}, folder.getChildFile("no-such.syx").getFullPathName(), {}, "Failed to load update file"},
        {"a folder", {}, folder.getFullPathName(), {}, "Failed to load update file"},
        {"a relative path", {}, "firmware.syx", {}, "Failed to load update file"},
        {"file wins over a good image", FirmwareImage::getPayload(), syxFile.getFile().getFullPathName(), strayByte,
         "Failed to load update file"},
        {"empty image", {}, {}, {}, "Failed to load firmware image"},
        {"image that is not a stream", juce::MemoryBlock("not SysEx", 9), {}, {}, "Failed to load firmware image"},
    };

    for (const auto& c : cases)
    {
        events.clear();
        if (c.file == syxFile.getFile().getFullPathName())
        {
            ASSERT_TRUE(syxFile.getFile().replaceWithData(c.content.getData(), c.content.getSize()));
        }
        startUpdate(c.image, c.file, nullptr);
        ASSERT_TRUE(waitForCompletion()) << c.name;
        // Comparing the whole list shows that neither the waiting nor the updating text came
        // before the failure.
        EXPECT_EQ(events.statuses, juce::StringArray{c.status}) << c.name;
        EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultFailed) << c.name;
        controller.reset();
    }
    // A bootloader was present throughout, so a stream let through by mistake would have been
    // counted here.
    EXPECT_EQ(pedal->getState().bootloaderMessages, 0);
}

TEST_F(FirmwareUpdate, DestroyingARunningUpdateStopsItAndReleasesTheBootloader)
{
    auto pedal = addPedal("KVO-0008");
    pedal->enterBootloader();
    ASSERT_TRUE(waitForBootloaders(1));

    startUpdate(FirmwareImage::getPayload(), {}, nullptr, deadlineMs, 50);
    // Waits for three messages so that the controller is destroyed in the middle of sending, not
    // before it has begun.
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().bootloaderMessages >= 3; }, deadlineMs));
    controller.reset();

    const int sent = pedal->getState().bootloaderMessages;
    // 300 ms are six pacing steps of 50 ms, enough for a sender that had outlived its controller
    // to show in the count.
    testing_support::runMessageLoopFor(300);
    EXPECT_EQ(pedal->getState().bootloaderMessages, sent);
    EXPECT_FALSE(bootloaders->getDevice(0)->hasListener());
    EXPECT_EQ(pedal->getState().firmwareUpdatesCompleted, 0);

    // a new attempt takes the same bootloader and completes
    startUpdate(FirmwareImage::getPayload(), {}, nullptr);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultComplete);
}

/** Streams a user might drop that the bootloader's format does not describe. */
std::vector<std::pair<const char*, juce::MemoryBlock>> notFirmware()
{
    // Each stream goes with a name for the failure messages. The first entry is also used by
    // itself as an image further down, so whatever stands there has to be something the check
    // refuses.
    const int version = 0x130001;
    auto bytesOf = [](std::initializer_list<int> bytes)
    {
        juce::MemoryBlock block;
        for (auto b : bytes)
        {
            const auto byte = (juce::uint8)b;
            block.append(&byte, 1);
        }
        return block;
    };
    // Shifts one byte within seven bits, so the frame stays well formed and only its meaning
    // changes. Index 17 + 10 + 200 = 227 is the byte just after the first block's 200 data bytes,
    // its checksum.
    auto edited = [&](int index, int delta)
    {
        auto stream = userFirmware(version);
        stream[(size_t)index] = (char)(((juce::uint8)stream[(size_t)index] + delta) & 0x7F);
        return stream;
    };
    // Message 0 is the begin and message 1 the first block, so skipping index 2 drops the second
    // block. The others are copied byte for byte, each still intact in itself.
    juce::MidiBuffer messages;
    FirmwareUpdateController::loadBuffer(messages, userFirmware(version));
    juce::MemoryBlock withoutSecondBlock, twice = userFirmware(version), extraFrame = userFirmware(version);
    int index = 0;
    for (const auto event : messages)
        if (index++ != 2)
            withoutSecondBlock.append(event.data, (size_t)event.numBytes);
    // Either half would be accepted alone; it is the second firmware after the end of the first
    // that has to be refused.
    twice.append(userFirmware(version).getData(), userFirmware(version).getSize());
    const auto parameterFrame = bytesOf({0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x05, 0x20, 0x00, 0x10, 0x40, 0xF7});
    extraFrame.append(parameterFrame.getData(), parameterFrame.getSize());

    // The first block's data begins after the 17-byte begin and its own 10 bytes of header.
    return {
        {"one parameter frame", parameterFrame},
        {"a block's data damaged", edited(17 + 10 + 5, 1)},
        {"a block's checksum damaged", edited(17 + 10 + 200, 1)},
        {"a block left out", withoutSecondBlock},
        {"a firmware twice", twice},
        {"a parameter frame after the end", extraFrame},
        {"version 0", userFirmware(0)},
        {"the begin only", bytesOf({0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x7F, 0x01, 0, 1, 3, 0, 0, 1, 0, 0, 0, 0xF7})},
    };
}

TEST_F(FirmwareUpdate, DroppedFileThatDoesNotParseNeverSendsThePedalIntoItsBootloader)
{
    auto pedal = addPedal("KVO-0011");
    auto* device = connectWithAudio(pedal);
    ASSERT_NE(device, nullptr);

    auto strayByte = userFirmware(0x010000);
    const juce::uint8 zero = 0;
    strayByte.append(&zero, 1);
    // A folder with the file extension, so that a look at the name alone would take it for a
    // firmware file.
    const auto folder = syxFile.getFile().getSiblingFile("x.syx");
    ASSERT_TRUE(folder.createDirectory());

    struct Case
    {
        const char* name;
        juce::String path;
        juce::MemoryBlock content; // written to syxFile when the path is syxFile
    };
    std::vector<Case> cases = {
        {"stray byte after the last F7", syxFile.getFile().getFullPathName(), strayByte},
        {"empty file", syxFile.getFile().getFullPathName(), {}},
        {"a folder named x.syx", folder.getFullPathName(), {}},
        {"missing file", folder.getChildFile("no-such.syx").getFullPathName(), {}},
    };
    // Adds the streams that load as messages but fail the format check, so both kinds of refusal
    // are tried on a pedal that is still running.
    for (auto& [name, stream] : notFirmware())
        cases.push_back({name, syxFile.getFile().getFullPathName(), stream});

    for (const auto& c : cases)
    {
        events.clear();
        if (c.path == syxFile.getFile().getFullPathName())
            writeSyx(c.content);
        // Taken before the update starts, to show afterwards that audio went on.
        const auto callsBefore = pedal->getState().audioCalls;

        startUpdate({}, c.path, device);
        // The pedal keeps its audio device and streaming, and is never asked to restart.
        EXPECT_NE(device->getDriver().getAudioDevice(), nullptr) << c.name;
        ASSERT_TRUE(waitForCompletion()) << c.name;
        EXPECT_EQ(events.statuses, juce::StringArray{"Failed to load update file"}) << c.name;
        EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultFailed) << c.name;
        // More than five further calls are awaited, so that one already under way when the update
        // failed is not taken for continued streaming.
        EXPECT_TRUE(runMessageLoopUntil([&] { return pedal->getState().audioCalls > callsBefore + 5; }, deadlineMs))
            << c.name;
        // The same record as before: a restart would have made the registry drop it.
        EXPECT_EQ(pedals.findDevice("KVO-0011"), device) << c.name;
        controller.reset();
    }
    EXPECT_EQ(pedal->getState().firmwareUpdateRequests, 0);
    EXPECT_FALSE(pedal->getState().inBootloader);
    // The folder is not the temporary file's own, so it has to be deleted here.
    folder.deleteRecursively();
}

TEST_F(FirmwareUpdate, WellFramedSyxThatIsNotFirmwareIsNotSentToTheBootloader)
{
    auto pedal = addPedal("KVO-0012");
    pedal->enterBootloader();
    ASSERT_TRUE(waitForBootloaders(1));

    for (auto& [name, stream] : notFirmware())
    {
        events.clear();
        writeSyx(stream);
        startUpdate({}, syxFile.getFile().getFullPathName(), nullptr);
        ASSERT_TRUE(waitForCompletion()) << name;
        EXPECT_EQ(events.statuses, juce::StringArray{"Failed to load update file"}) << name;
        EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultFailed) << name;
        // Checked while the controller still exists: a refused file must not keep the bootloader
        // from others, even before the controller is destroyed.
        EXPECT_FALSE(bootloaders->getDevice(0)->hasListener()) << name;
        controller.reset();
    }
    // A downloaded image that is not firmware is refused alike, under its own text.
    events.clear();
    startUpdate(notFirmware()[0].second, {}, nullptr);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(events.statuses, juce::StringArray{"Failed to load firmware image"});
    EXPECT_EQ(pedal->getState().bootloaderMessages, 0);
}

TEST_F(FirmwareUpdate, PedalThatDoesNotComeBackAfterTheStreamIsNotReportedComplete)
{
    auto pedal = addPedal("KVO-0013");
    pedal->enterBootloader();
    ASSERT_TRUE(waitForBootloaders(1));
    const auto stream = userFirmware(0x130002);
    // With the unplug set to the stream's full message count, sending itself meets no gap; only
    // the missing return can reveal that something went wrong.
    pedal->unplugDuringUpdate(countMessages(stream)); // gone as the last message arrives
    writeSyx(stream);

    // Built by hand instead of through startUpdate, because the shorter wait for the pedal's
    // return has to be set before start.
    controller = std::make_unique<FirmwareUpdateController>(juce::MemoryBlock(), syxFile.getFile().getFullPathName(),
                                                            deadlineMs, 1, &pedals);
    controller->setReturnWait(3000);
    controller->addListener(&events);
    ASSERT_TRUE(controller->start(nullptr));
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultFailed);
    ASSERT_FALSE(events.statuses.isEmpty());
    // Only the beginning is compared, which leaves the rest of the text free to change.
    EXPECT_TRUE(events.statuses.strings.getLast().startsWith("Update failed"));
    EXPECT_FALSE(events.statuses.contains("Update complete"));
    // 0 means that no version was reported; it cannot be mistaken for a real one, since a firmware
    // of version 0 is refused.
    EXPECT_EQ(controller->getReturnedVersion(), 0);
}

TEST_F(FirmwareUpdate, CompleteOnlyOnceThePedalReportsTheNewVersion)
{
    auto pedal = addPedal("KVO-0014");
    auto* device = connectWithAudio(pedal);
    ASSERT_NE(device, nullptr);
    const int version = 0x130003;
    writeSyx(userFirmware(version));

    startUpdate({}, syxFile.getFile().getFullPathName(), device);
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultComplete);
    // The stream asked for this version, but the value compared here is the one the pedal gave
    // after its restart.
    EXPECT_EQ(controller->getReturnedVersion(), version);
    EXPECT_EQ(controller->getReturnedIdentity(), "KVO-0014");
    // The watch let go of the connection it opened to ask.
    auto* back = pedals.findDevice("KVO-0014");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getDriver().getStatus(), modeNone);
}

TEST_F(FirmwareUpdate, TwoPedalsInTheirBootloadersAreWrittenOneEach)
{
    auto first = addPedal("KVO-0015");
    auto second = addPedal("KVO-0016");
    first->enterBootloader();
    second->enterBootloader();
    ASSERT_TRUE(waitForBootloaders(2));

    // The second controller needs its own listener; a shared one would mix the statuses and count
    // both completions together.
    UpdateEvents otherEvents;
    auto other =
        std::make_unique<FirmwareUpdateController>(FirmwareImage::getPayload(), juce::String(), deadlineMs, 1, &pedals);
    other->addListener(&otherEvents);
    startUpdate(FirmwareImage::getPayload(), {}, nullptr);
    ASSERT_TRUE(other->start(nullptr));
    ASSERT_NE(controller->getBootDevice(), nullptr);
    // Each controller has to pass over a bootloader that already has an owner, or both streams
    // would go to one pedal.
    EXPECT_NE(controller->getBootDevice(), other->getBootDevice());

    ASSERT_TRUE(waitForCompletion());
    // Both updates run on the same message loop, so the second has moved on during the first wait
    // and may already be done.
    ASSERT_TRUE(runMessageLoopUntil([&] { return otherEvents.completions > 0; }, deadlineMs * 2));
    EXPECT_EQ(controller->getResult(), FirmwareUpdateController::resultComplete);
    EXPECT_EQ(other->getResult(), FirmwareUpdateController::resultComplete);
    EXPECT_EQ(first->getState().firmwareUpdatesCompleted, 1);
    EXPECT_EQ(second->getState().firmwareUpdatesCompleted, 1);
    juce::StringArray returned{controller->getReturnedIdentity(), other->getReturnedIdentity()};
    // Which controller gets which pedal is not fixed, so the identities are sorted before
    // comparing. Two different names also show that neither controller took the other's pedal for
    // its own.
    returned.sort(false);
    EXPECT_EQ(returned, (juce::StringArray{"KVO-0015", "KVO-0016"}));
    // Destroyed while its listener and the fixture's pedal registry still exist.
    other.reset();
}
} // namespace
