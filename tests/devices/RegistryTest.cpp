/*
 * Covers the life of a pedal's record in the registry: recognition by port name, creation once all
 * endpoints are there, listener events, and loading and saving of its settings file. Most tests
 * plug or unplug a virtual pedal, call scanForDevices and then look at the list, the events or the
 * file; a few let the message loop drive the scans and the writing. Settings are loaded when a
 * record appears and saved when it goes or the registry is destroyed, so the order of plugging,
 * scanning and checking matters throughout.
 */
#include "DeviceTestSupport.h"

using namespace device_tests;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedTemporaryHome;

namespace
{
// Copies the names out during the callbacks, so the lists can still be read after a record has
// gone.
struct RegistryEvents : UsbBaseDeviceManager<UsbDevice>::Listener
{
    juce::StringArray added, removed;
    void deviceAdded(UsbDevice* d) override { added.add(d->getName()); }
    void deviceRemoved(UsbDevice* d) override { removed.add(d->getName()); }
};

juce::StringArray namesOf(const UsbBaseDeviceManager<UsbDevice>& registry)
{
    juce::StringArray names;
    for (auto* device : registry.getDevices())
        names.add(device->getName());
    return names;
}

} // namespace

TEST(UsbDevice, ExtractsTheIdentityFromAPortName)
{
    // An identity is "KVO-" and four hexadecimal digits with capital letters, and it may not
    // follow directly on another letter. A refused match does not end the search: in "XKVO-0001
    // KVO-0002" the first is skipped and the second found.
    const std::pair<const char*, const char*> cases[] = {
        {"KVO-07A1 MIDI 1", "KVO-07A1"},
        {"USB Pedal KVO-00B0", "KVO-00B0"},
        {"KVO-07A1", "KVO-07A1"},
        {"XKVO-07A1", ""},
        {"KVO-07a1 MIDI 1", ""},
        {"Pedal KVO-07A", ""},
        {"KVO_07A1", ""},
        {"KVO-07G1", ""},
        {"", ""},
        {"KVO", ""},
        {"XKVO-0001 KVO-0002", "KVO-0002"},
    };
    for (const auto& [text, identity] : cases)
        EXPECT_EQ(UsbDevice::extractDeviceName(text), juce::String(identity)) << text;
}

TEST(Registry, APedalIsPresentOnlyWithAllThreeEndpoints)
{
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    UsbBaseDeviceManager<UsbDevice> registry(scoped.platform);

    const int missing[] = {VirtualPedal::midiInputEndpoint, VirtualPedal::midiOutputEndpoint,
                           VirtualPedal::audioEndpoint};
    for (int endpoint : missing)
    {
        // Restores what the previous round took away, so exactly one endpoint is missing at each
        // scan.
        pedal->setPresent(VirtualPedal::allEndpoints, true);
        pedal->setPresent(endpoint, false);
        registry.scanForDevices();
        EXPECT_EQ(registry.getNumDevices(), 0) << "missing endpoint " << endpoint;
    }
    pedal->plug();
    registry.scanForDevices();
    EXPECT_EQ(namesOf(registry), juce::StringArray("KVO-0001"));
}

TEST(Registry, AnAudioDeviceNamedOtherwiseIsNotThePedals)
{
    ScopedVirtualPlatform scoped;
    // The audio name must equal the identity exactly: another number, a trailing blank, lower case
    // or the long system name all fail. The registry does no shortening of its own.
    for (const char* audioName : {"KVO-0002", "KVO-0001 ", "kvo-0001", "KVO-0001, USB Audio"})
    {
        VirtualPedalConfig config;
        config.identity = "KVO-0001";
        config.audioDeviceName = audioName;
        scoped.platform->addPedal(config);
        UsbBaseDeviceManager<UsbDevice> registry(scoped.platform);
        registry.scanForDevices();
        EXPECT_EQ(registry.getNumDevices(), 0) << audioName;
        // The next round adds a pedal with the same identity, so this one has to go first.
        scoped.platform->removePedal("KVO-0001");
    }
}

TEST(Registry, SortsByIdentityWhateverThePortOrder)
{
    ScopedVirtualPlatform scoped;
    scoped.add("KVO-00B0");
    scoped.add("KVO-00A0");
    scoped.add("KVO-0010");
    UsbBaseDeviceManager<UsbDevice> registry(scoped.platform);
    RegistryEvents events;
    registry.addListener(&events);
    registry.scanForDevices();
    // The order is that of the text: "KVO-0010" comes before "KVO-00A0" because the character 1
    // sorts before A.
    EXPECT_EQ(namesOf(registry), juce::StringArray("KVO-0010", "KVO-00A0", "KVO-00B0"));
    // The events follow the order in which the pedals were added to the platform, not the sorted
    // order of the list.
    EXPECT_EQ(events.added, juce::StringArray("KVO-00B0", "KVO-00A0", "KVO-0010"));
    // events was declared after the registry and is destroyed before it, so it must be taken off
    // the listener list first.
    registry.removeListener(&events);
}

TEST(Registry, ScansByItselfOnTheMessageThread)
{
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    UsbBaseDeviceManager<UsbDevice> registry; // the platform in force
    // Construction alone finds nothing; the first scan needs the message loop to run.
    EXPECT_EQ(registry.getNumDevices(), 0);
    EXPECT_TRUE(runMessageLoopUntil([&] { return registry.getNumDevices() == 1; }));
    EXPECT_TRUE(registry.isFirstScanDone());

    pedal->unplug();
    EXPECT_TRUE(runMessageLoopUntil([&] { return registry.getNumDevices() == 0; }));
}

TEST(Registry, ReplugWithinAScanKeepsTheRecordAcrossAScanMakesANewOne)
{
    ScopedTemporaryHome home;
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    UsbBaseDeviceManager<UsbDevice> registry(scoped.platform);
    registry.setSettingsFolder(home.getHome());
    RegistryEvents events;
    registry.addListener(&events);

    registry.scanForDevices();
    auto* first = registry.getDevice(0);
    ASSERT_NE(first, nullptr);
    // 128 serves as the mark to look for in the file and in the later record.
    first->getDriver().getSettings().blockSize.setValue(128, nullptr);

    // Within a scan: same record, no events.
    pedal->unplug();
    // With no scan between the two calls the registry cannot notice the gap, so it has nothing to
    // remove.
    pedal->plug();
    registry.scanForDevices();
    EXPECT_EQ(registry.getDevice(0), first);
    EXPECT_EQ(events.added.size(), 1);
    EXPECT_TRUE(events.removed.isEmpty());

    // Across a scan: removed (settings saved), then a new record with the settings reloaded.
    pedal->unplug();
    registry.scanForDevices();
    EXPECT_EQ(registry.getNumDevices(), 0);
    EXPECT_EQ(events.removed, juce::StringArray("KVO-0001"));
    const auto file = home.getHome().getChildFile("KVO-0001-settings.xml");
    ASSERT_TRUE(file.existsAsFile());
    auto xml = juce::XmlDocument::parse(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "DEVICE");
    EXPECT_EQ(xml->getIntAttribute("blockSize"), 128);
    // Checked on the raw text, because the parsed document no longer shows which line endings were
    // used.
    EXPECT_TRUE(file.loadFileAsString().contains("\r\n"));

    pedal->plug();
    registry.scanForDevices();
    ASSERT_EQ(registry.getNumDevices(), 1);
    // The second added event is the evidence of a new record. Comparing pointers would prove
    // nothing, since an allocator may hand out the old address again.
    EXPECT_EQ(events.added.size(), 2);
    EXPECT_EQ(registry.getDevice(0)->getDriver().getSettings().blockSize.get(), 128);
    registry.removeListener(&events);
}

TEST(Registry, AnEmptySettingsTreeDeletesTheFile)
{
    ScopedTemporaryHome home;
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    const auto file = home.getHome().getChildFile("KVO-0001-settings.xml");
    // Written before the first scan, because the file is read when the record is made.
    ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\"?>\n<DEVICE extraLatency=\"12\"/>\n"));

    UsbBaseDeviceManager<UsbDevice> registry(scoped.platform);
    registry.setSettingsFolder(home.getHome());
    registry.scanForDevices();
    ASSERT_EQ(registry.getNumDevices(), 1);
    // A reference to the record's own tree, so it must not be used after the scan that removes the
    // record.
    auto& tree = registry.getDevice(0)->getSettingsTree();
    EXPECT_EQ((int)tree.getProperty("extraLatency"), 12);

    // Removal saves the tree as it now stands, and a tree without properties means no file instead
    // of an empty DEVICE element.
    tree.removeAllProperties(nullptr);
    pedal->unplug();
    registry.scanForDevices();
    EXPECT_FALSE(file.exists());
}

TEST(Registry, UnusableSettingsFilesAreIgnored)
{
    ScopedTemporaryHome home;
    ScopedVirtualPlatform scoped;
    scoped.add("KVO-0001");
    const auto file = home.getHome().getChildFile("KVO-0001-settings.xml");
    // The last two hold constructs the program never writes: they are refused whole, as in a
    // host's saved state (the files are read as untrusted documents).
    for (const char* content :
         {"<?xml version=\"1.0\"?>\n<SETTINGS blockSize=\"128\"/>", "<DEVICE blockSize=", "not xml at all", "",
          "<?xml version=\"1.0\"?>\n<DEVICE blockSize=\"128\"><!-- x -->text</DEVICE>",
          "<?xml version=\"1.0\"?>\n<DEVICE blockSize=\"128\"><?pi x?>text</DEVICE>"})
    {
        // Written anew in each round, since the registry of the round before deleted it on
        // destruction.
        ASSERT_TRUE(file.replaceWithText(content));
        UsbBaseDeviceManager<UsbDevice> registry(scoped.platform);
        registry.setSettingsFolder(home.getHome());
        registry.scanForDevices();
        ASSERT_EQ(registry.getNumDevices(), 1);
        // The count is zero even where a blockSize could be read, as in the well-formed document
        // whose root is SETTINGS and not DEVICE.
        EXPECT_EQ(registry.getDevice(0)->getSettingsTree().getNumProperties(), 0) << content;
        // The untouched tree is saved as empty at destruction: the file goes.
    }
    // The last round's registry is already destroyed here, so its final save has taken place.
    EXPECT_FALSE(file.exists());
}

TEST(Registry, WithoutASettingsFolderNothingIsReadOrWritten)
{
    ScopedTemporaryHome home;
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    // A bare file name would resolve against the working directory, so that folder is watched as
    // well as the temporary home.
    const auto cwdFile = juce::File::getCurrentWorkingDirectory().getChildFile("KVO-0001-settings.xml");
    // Such a file may already lie there, so the test compares before and after and does not demand
    // that it be absent.
    const bool existedBefore = cwdFile.exists();
    {
        UsbBaseDeviceManager<UsbDevice> registry(scoped.platform);
        registry.scanForDevices();
        ASSERT_EQ(registry.getNumDevices(), 1);
        EXPECT_EQ(registry.getSettingsFile(registry.getDevice(0)), juce::File());
        registry.getDevice(0)->getDriver().getSettings().blockSize.setValue(64, nullptr);
        pedal->unplug();
        registry.scanForDevices();
        pedal->plug();
        registry.scanForDevices();
        // The 64 set on the first record went with it: with no folder there is nothing to reload,
        // and the new record starts empty.
        EXPECT_EQ(registry.getDevice(0)->getSettingsTree().getNumProperties(), 0);
    }
    EXPECT_EQ(home.getHome().findChildFiles(juce::File::findFilesAndDirectories, true).size(), 0);
    EXPECT_EQ(cwdFile.exists(), existedBefore);
}

TEST(Registry, DestructionSavesEverySettingsFileWithoutRemovalEvents)
{
    ScopedTemporaryHome home;
    ScopedVirtualPlatform scoped;
    scoped.add("KVO-00A0");
    scoped.add("KVO-00B0");
    RegistryEvents events;
    {
        // The registry lives in an inner block while events lives outside it. The listener is
        // still attached when the destructor runs, so a removal event would be recorded.
        UsbBaseDeviceManager<UsbDevice> registry(scoped.platform);
        registry.setSettingsFolder(home.getHome());
        registry.addListener(&events);
        registry.scanForDevices();
        // Gives both trees a property, because an empty tree would leave no file to find.
        for (auto* device : registry.getDevices())
            device->getDriver().getSettings().extraLatency.setValue(33, nullptr);
    }
    EXPECT_TRUE(events.removed.isEmpty());
    EXPECT_TRUE(home.getHome().getChildFile("KVO-00A0-settings.xml").existsAsFile());
    EXPECT_TRUE(home.getHome().getChildFile("KVO-00B0-settings.xml").existsAsFile());
}

TEST(Registry, ChangedSettingsAreWrittenSoonWhileThePedalStays)
{
    // A host that is killed never runs the registry's destructor: what the user set must already
    // be on disk.
    ScopedTemporaryHome home;
    ScopedVirtualPlatform scoped;
    scoped.add("KVO-0001");
    UsbBaseDeviceManager<UsbDevice> registry(scoped.platform);
    registry.setSettingsFolder(home.getHome());
    // Waits on the message loop instead of scanning directly; the later write also happens while
    // that loop runs.
    ASSERT_TRUE(runMessageLoopUntil([&] { return registry.getNumDevices() == 1; }));
    const auto file = home.getHome().getChildFile("KVO-0001-settings.xml");

    auto& settings = registry.getDevice(0)->getDriver().getSettings();
    // The loop does not run between these two changes, so the first file to appear must already
    // hold both values.
    settings.blockSize.setValue(128, nullptr);
    settings.extraLatency.setValue(40, nullptr);
    ASSERT_TRUE(runMessageLoopUntil([&] { return file.existsAsFile(); }, 5000));
    auto xml = parseUntrustedXml(file.loadFileAsString());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getIntAttribute("blockSize"), 128);
    EXPECT_EQ(xml->getIntAttribute("extraLatency"), 40);
    // Only the file itself is left in the folder: the temporary one was renamed over it.
    EXPECT_EQ(home.getHome()
                  .findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no)
                  .size(),
              1);
    EXPECT_TRUE(registry.getSettingsWriteError().isEmpty());

    // A write that fails is reported and retried, not dropped.
    ASSERT_TRUE(file.deleteFile());
    // A folder (not empty, so it cannot simply be removed) stands where the file must go.
    ASSERT_TRUE(file.getChildFile("in-the-way").create());
    // 41 differs from the 40 already saved, so it calls for a new write and later identifies the
    // file that the retry produced.
    settings.extraLatency.setValue(41, nullptr);
    ASSERT_TRUE(runMessageLoopUntil([&] { return registry.getSettingsWriteError().isNotEmpty(); }, 5000));
    EXPECT_TRUE(registry.getSettingsWriteError().contains(file.getFullPathName()));
    EXPECT_TRUE(registry.hasPendingSettingsWrites());
    // Only the obstacle is removed and no setting is touched again, so a file holding 41 must come
    // from the write that was still pending.
    ASSERT_TRUE(file.deleteRecursively());
    ASSERT_TRUE(runMessageLoopUntil([&] { return file.existsAsFile(); }, 5000));
    EXPECT_EQ(parseUntrustedXml(file.loadFileAsString())->getIntAttribute("extraLatency"), 41);
    // A successful retry clears both the error text and the pending state.
    EXPECT_TRUE(registry.getSettingsWriteError().isEmpty());
    EXPECT_FALSE(registry.hasPendingSettingsWrites());
}
