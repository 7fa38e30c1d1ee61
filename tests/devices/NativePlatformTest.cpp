/*
 * Exercises three things: the wrapper that shows a native audio type's pedals under their
 * identity, the agreement between the registry and the MIDI ports the system lists, and the
 * driver's audio callback. FakeNativeType stands in for the system and records the names it is
 * asked for, so the first test can follow a name out through the wrapper and back again. The
 * second test runs on whatever hardware is present and therefore checks relations, not fixed
 * counts. The third calls the callback directly, with no device running.
 */
#include "DeviceTestSupport.h"
#include "Platform/NativePlatform.h"
#include "support/AllocationTrap.h"

using namespace device_tests;

namespace
{
/** A native audio system as ALSA names a USB pedal: card name, device name, port. */
struct FakeNativeType : juce::AudioIODeviceType
{
    juce::StringArray outputs{"Built-in Audio, ALC; Front", "KVO-07A1, USB Audio; Front output"};
    // The pedal is first here but second among the outputs, so an index taken from the wrong list
    // would give the wrong name.
    juce::StringArray inputs{"KVO-07A1, USB Audio; Front input", "Built-in Audio, ALC; Mic"};
    juce::String askedOutput, askedInput;

    FakeNativeType() : juce::AudioIODeviceType("ALSA") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override { return wantInputNames ? inputs : outputs; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String& input) override
    {
        // Recording the request is enough to check the name translation, so no device is made.
        askedOutput = output;
        askedInput = input;
        return nullptr;
    }
};
} // namespace

TEST(NativePlatform, PresentsAPedalsAudioDeviceUnderItsIdentity)
{
    auto fake = std::make_unique<FakeNativeType>();
    // Taken before the move, which leaves fake null. The pointer is good only while the wrapper in
    // type keeps the fake alive.
    auto* native = fake.get();
    auto type = NativePlatform::presentPedalsByIdentity(std::move(fake));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getTypeName(), "ALSA");
    type->scanForDevices();
    // Only the pedal's name is shortened; the built-in device keeps its full name, comma and
    // semicolon included.
    EXPECT_EQ(type->getDeviceNames(false), juce::StringArray("Built-in Audio, ALC; Front", "KVO-07A1"));
    EXPECT_EQ(type->getDeviceNames(true), juce::StringArray("KVO-07A1", "Built-in Audio, ALC; Mic"));

    (void)type->createDevice("KVO-07A1", "KVO-07A1");
    EXPECT_EQ(native->askedOutput, "KVO-07A1, USB Audio; Front output");
    EXPECT_EQ(native->askedInput, "KVO-07A1, USB Audio; Front input");

    (void)type->createDevice("Built-in Audio, ALC; Front", "");
    EXPECT_EQ(native->askedOutput, "Built-in Audio, ALC; Front");
    EXPECT_EQ(native->askedInput, "");
}

TEST(NativePlatform, TheRegistryFindsOnlyPedalsTheSystemLists)
{
    // Holds on a machine without a pedal (nothing found) and on one with pedals plugged in.
    auto platform = std::make_shared<NativePlatform>();
    const auto inputs = platform->getMidiInputs();
    const auto outputs = platform->getMidiOutputs();
    EXPECT_EQ(platform->openMidiInput("no such port", nullptr), nullptr);
    EXPECT_EQ(platform->openMidiOutput("no such port"), nullptr);

    auto listed = [](const juce::Array<juce::MidiDeviceInfo>& ports, const juce::String& identity)
    {
        // Compares the extracted identity, not the raw name: a port "KVO-07A1 MIDI 1" counts as
        // listing "KVO-07A1".
        for (const auto& port : ports)
            if (UsbDevice::extractDeviceName(port.name) == identity)
                return true;
        return false;
    };

    UsbBaseDeviceManager<UsbDevice> registry(platform);
    registry.scanForDevices();
    for (auto* device : registry.getDevices())
    {
        EXPECT_TRUE(device->getName().startsWith("KVO-")) << device->getName();
        EXPECT_TRUE(listed(inputs, device->getName())) << device->getName();
        EXPECT_TRUE(listed(outputs, device->getName())) << device->getName();
    }
    // A pedal needs a MIDI port in both directions, so one empty list is enough to rule out every
    // device.
    if (inputs.isEmpty() || outputs.isEmpty())
    {
        EXPECT_EQ(registry.getNumDevices(), 0);
    }
}

TEST(Driver, AudioCallbackClearsOutputsWithoutAllocatingOrLocking)
{
    auto platform = std::make_shared<VirtualPlatform>();
    UsbDevice device(platform, "KVO-0001", {"KVO-0001 MIDI 1", "in"}, {"KVO-0001 MIDI 1", "out"});
    juce::AudioBuffer<float> inputs(2, 256), outputs(2, 256);
    inputs.clear();
    // The outputs start at 0.5, so a final magnitude of 0 shows that the callback wrote to them.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill(outputs.getWritePointer(ch), 0.5f, 256);
    const juce::AudioIODeviceCallbackContext context{};

    std::size_t violations = 0;
    {
        testing_support::ScopedAllocationTrap trap;
        for (int block = 0; block < 100; ++block)
            device.getDriver().audioDeviceIOCallbackWithContext(inputs.getArrayOfReadPointers(), 2,
                                                                outputs.getArrayOfWritePointers(), 2, 256, context);
        // Read while the trap still exists. The expectations wait until it is gone, because
        // reporting a failure may itself allocate.
        violations = trap.getViolations();
    }
    EXPECT_EQ(violations, 0u);
    EXPECT_EQ(outputs.getMagnitude(0, 256), 0.0f);
    EXPECT_EQ(device.getDriver().getAudioCallbackCount(), 100);
}
