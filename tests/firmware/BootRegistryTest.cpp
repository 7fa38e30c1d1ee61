/*
 * Tests how the device registry turns the platform's lists of MIDI ports into bootloader devices.
 * A fake platform holds the two lists; a test rewrites them, lets the registry scan, and compares
 * the registry's devices and the listener's record of additions and removals with what it expects.
 * One test leaves the scan to the registry itself and only runs the message loop. The fixture
 * wires platform, registry and listener together, and the listener has to be taken off before the
 * members go.
 */
#include "Devices/UsbBootDevice.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

namespace
{
/** A platform that lists whatever ports the test names and opens none. */
struct ListedPorts : Platform
{
    // Guards both lists: set and setPairs rewrite them in several steps, and a getter must not
    // copy a list that is half filled.
    std::mutex lock;
    juce::Array<juce::MidiDeviceInfo> inputs, outputs;

    // Identifiers are derived from the names, "in:" or "out:" plus the name, so a port listed
    // again under its old name also has its old identifier, and a later scan can recognise the
    // pair.
    void set(const juce::StringArray& inputNames, const juce::StringArray& outputNames)
    {
        const std::lock_guard<std::mutex> guard(lock);
        inputs.clear();
        outputs.clear();
        for (const auto& n : inputNames)
            inputs.add({n, "in:" + n});
        for (const auto& n : outputNames)
            outputs.add({n, "out:" + n});
    }

    /** Ports named alike, told apart by their identifiers: {name, input id, output id}. */
    void setPairs(const std::vector<std::array<const char*, 3>>& pairs)
    {
        const std::lock_guard<std::mutex> guard(lock);
        inputs.clear();
        outputs.clear();
        for (const auto& [name, in, out] : pairs)
        {
            inputs.add({name, in});
            outputs.add({name, out});
        }
    }

    juce::Array<juce::MidiDeviceInfo> getMidiInputs() override
    {
        // The copy to return is made before the guard is released, so the caller never holds a
        // reference into the guarded list.
        const std::lock_guard<std::mutex> guard(lock);
        return inputs;
    }
    juce::Array<juce::MidiDeviceInfo> getMidiOutputs() override
    {
        const std::lock_guard<std::mutex> guard(lock);
        return outputs;
    }
    // Opening yields an empty pointer: these tests concern only what is listed, never traffic.
    std::unique_ptr<MidiInputPort> openMidiInput(const juce::String&, juce::MidiInputCallback*) override { return {}; }
    std::unique_ptr<MidiOutputPort> openMidiOutput(const juce::String&) override { return {}; }
    std::unique_ptr<juce::AudioIODeviceType> createAudioDeviceType() override { return {}; }
};

// Additions are kept by name, in order of arrival; removals are kept as pointers, which the tests
// count and compare with a device fetched earlier but do not dereference.
struct RegistryEvents : UsbBaseDeviceManager<UsbBootDevice>::Listener
{
    juce::StringArray added;
    std::vector<UsbBootDevice*> removed;
    void deviceAdded(UsbBootDevice* d) override { added.add(d->getName()); }
    void deviceRemoved(UsbBootDevice* d) override { removed.push_back(d); }
};

// The registry is built from ports, so ports has to be declared first. Members are destroyed in
// reverse order, events before registry, which is why the destructor's body removes the listener
// while both still exist.
struct BootRegistry : ::testing::Test
{
    std::shared_ptr<ListedPorts> ports = std::make_shared<ListedPorts>();
    UsbBaseDeviceManager<UsbBootDevice> registry{ports};
    RegistryEvents events;

    BootRegistry() { registry.addListener(&events); }
    ~BootRegistry() override { registry.removeListener(&events); }

    // Keeps the registry's order, so comparing the result checks the sorting as well as the
    // content.
    juce::StringArray names() const
    {
        juce::StringArray result;
        for (auto* d : registry.getDevices())
            result.add(d->getName());
        return result;
    }
};

TEST(BootIdentity, NamesTheBootloaderOnlyAsAWholeWord)
{
    // Port name, then the identity expected of it, empty when the port is no bootloader's. Text
    // set off by a space may stand on either side, but a letter joined to the name, as in "XKVO"
    // or "Bootloaders", rules the port out, and so does different case.
    const std::pair<const char*, const char*> cases[] = {
        {"KVO MIDI Bootloader", "KVO MIDI Bootloader"},
        {"KVO MIDI Bootloader MIDI 1", "KVO MIDI Bootloader"},
        {"hw:2,0 KVO MIDI Bootloader", "KVO MIDI Bootloader"},
        {"USB MIDI Bootloader", "USB MIDI Bootloader"},
        {"XKVO MIDI Bootloader", ""},
        {"KVO MIDI Bootloaders", ""},
        {"kvo midi bootloader", ""},
        {"KVO-0001 MIDI 1", ""},
        {"", ""},
        // both present: the KVO name wins
        {"USB MIDI Bootloader KVO MIDI Bootloader", "KVO MIDI Bootloader"},
    };
    for (const auto& [port, identity] : cases)
        EXPECT_EQ(UsbBootDevice::getBootIdentity(port), identity) << port;
}

TEST_F(BootRegistry, NeedsAnInputAndAnOutputOfTheSameBootIdentity)
{
    // One input and one output are present, but their identities differ, so they make no pair.
    ports->set({"KVO MIDI Bootloader"}, {"USB MIDI Bootloader"});
    registry.scanForDevices();
    EXPECT_EQ(registry.getNumDevices(), 0);

    ports->set({"KVO MIDI Bootloader"}, {"KVO MIDI Bootloader"});
    registry.scanForDevices();
    EXPECT_EQ(names(), juce::StringArray{"KVO MIDI Bootloader"});
    EXPECT_EQ(events.added, juce::StringArray{"KVO MIDI Bootloader"});
}

TEST_F(BootRegistry, ListsKvoBeforeUsbWhateverThePortOrder)
{
    ports->set({"USB MIDI Bootloader", "KVO MIDI Bootloader"}, {"USB MIDI Bootloader", "KVO MIDI Bootloader"});
    registry.scanForDevices();
    EXPECT_EQ(names(), (juce::StringArray{"KVO MIDI Bootloader", "USB MIDI Bootloader"}));
    // Additions are announced in port order, USB first here; only the registry's own list puts KVO
    // first.
    EXPECT_EQ(events.added, (juce::StringArray{"USB MIDI Bootloader", "KVO MIDI Bootloader"}));
}

TEST_F(BootRegistry, TwoPedalsInTheirBootloadersShowAsTwo)
{
    ports->set({"KVO MIDI Bootloader"}, {"KVO MIDI Bootloader"});
    registry.scanForDevices();
    auto* first = registry.getDevice(0);

    // A second pedal's bootloader: the same boot identity on another port pair.
    ports->set({"KVO MIDI Bootloader", "2: KVO MIDI Bootloader"}, {"KVO MIDI Bootloader", "2: KVO MIDI Bootloader"});
    registry.scanForDevices();
    ASSERT_EQ(registry.getNumDevices(), 2);
    // The second scan keeps the known device's object, so pointers to it held elsewhere stay good
    // when another pedal appears.
    EXPECT_TRUE(registry.getDevices().contains(first));
    EXPECT_EQ(events.added.size(), 2);
    EXPECT_TRUE(events.removed.empty());

    // The same pairs at the next scan are the devices already known.
    registry.scanForDevices();
    EXPECT_EQ(registry.getNumDevices(), 2);
    EXPECT_EQ(events.added.size(), 2);
    EXPECT_TRUE(events.removed.empty());
}

TEST_F(BootRegistry, PortsOfOneNameArePairedByTheirIdentifiers)
{
    struct Case
    {
        const char* name;
        std::vector<std::array<const char*, 3>> pairs;             // as listed: inputs in this order, outputs too
        std::vector<std::pair<const char*, const char*>> expected; // input id -> output id
    };
    // In the second case the inputs are 24:0, 28:0 and the outputs 28:1, 24:1. Pairing by position
    // would join 24:0 with 28:1; the expected pairs share the part before the colon instead. "a",
    // "b", "x" and "y" share nothing, so there the list order decides.
    const Case cases[] = {
        {"listed in the same order",
         {{"KVO MIDI Bootloader", "24:0", "24:1"}, {"KVO MIDI Bootloader", "28:0", "28:1"}},
         {{"24:0", "24:1"}, {"28:0", "28:1"}}},
        {"outputs listed the other way round",
         {{"KVO MIDI Bootloader", "24:0", "28:1"}, {"KVO MIDI Bootloader", "28:0", "24:1"}},
         {{"24:0", "24:1"}, {"28:0", "28:1"}}},
        {"identifiers that tell nothing pair in order",
         {{"KVO MIDI Bootloader", "a", "x"}, {"KVO MIDI Bootloader", "b", "y"}},
         {{"a", "x"}, {"b", "y"}}},
    };
    for (const auto& c : cases)
    {
        ports->setPairs(c.pairs);
        registry.scanForDevices();
        ASSERT_EQ(registry.getNumDevices(), (int)c.expected.size()) << c.name;
        for (const auto& [in, out] : c.expected)
        {
            bool found = false;
            for (auto* d : registry.getDevices())
                found = found || (d->getInputInfo().identifier == in && d->getOutputInfo().identifier == out);
            EXPECT_TRUE(found) << c.name << ": " << in << " with " << out;
        }
        // Empties the registry between cases. The first two expect the same pairs, so devices left
        // over from the first would let the second pass without any pairing.
        ports->set({}, {});
        registry.scanForDevices();
    }
}

TEST_F(BootRegistry, VanishedPairIsRemovedExactlyOnce)
{
    ports->set({"KVO MIDI Bootloader"}, {"KVO MIDI Bootloader"});
    registry.scanForDevices();
    auto* device = registry.getDevice(0);

    ports->set({"KVO MIDI Bootloader"}, {}); // the output went first
    registry.scanForDevices();
    // Scanning again with the input still alone must not announce the removal a second time.
    registry.scanForDevices();
    ASSERT_EQ(events.removed.size(), 1u);
    EXPECT_EQ(events.removed[0], device);
    EXPECT_EQ(registry.getNumDevices(), 0);
}

TEST_F(BootRegistry, ScansOnItsOwnTimer)
{
    ports->set({"KVO MIDI Bootloader"}, {"KVO MIDI Bootloader"});
    // No scan is requested here; the registry has to notice the change by itself while the message
    // loop runs, within 10 seconds.
    EXPECT_TRUE(testing_support::runMessageLoopUntil([&] { return registry.getNumDevices() == 1; }, 10000));
    ports->set({}, {});
    EXPECT_TRUE(testing_support::runMessageLoopUntil([&] { return registry.getNumDevices() == 0; }, 10000));
    EXPECT_EQ(events.removed.size(), 1u);
}

TEST_F(BootRegistry, DeviceTakesOneOwnerWhoLetsGoAgain)
{
    ports->set({"KVO MIDI Bootloader"}, {"KVO MIDI Bootloader"});
    registry.scanForDevices();
    auto* device = registry.getDevice(0);

    UsbBootDevice::Listener owner;
    EXPECT_FALSE(device->hasListener());
    device->attach(&owner);
    device->attach(&owner); // no effect
    EXPECT_TRUE(device->hasListener());
    EXPECT_TRUE(device->isAttachedTo(&owner));
    // One detach is enough after two attaches of the same owner: attachments are not counted.
    device->detach(&owner);
    EXPECT_FALSE(device->hasListener());
}
} // namespace
