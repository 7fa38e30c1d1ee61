// Arbitrary bytes as the pedal's MIDI input and as a port name: the driver's incoming-message path
// and the registry's identity extraction must never crash, and a malformed frame must neither
// change the driver's state nor be delivered.
//
// Input layout: byte 0 = length L of a port name, then L bytes of port name, then a raw MIDI byte
// stream that is cut into messages the way a MIDI input would (running status, SysEx to F7).

#include "FuzzSupport.h"

#include "Devices/UsbDevice.h"
#include "Platform/PedalIdentity.h"
#include "Platform/Virtual/VirtualPlatform.h"

#include <cstdlib>

namespace
{
struct Observer : UsbDeviceDriver::Listener
{
    int delivered = 0;
    void incomingMidiMessage(UsbDeviceDriver*, const juce::MidiMessage&) override { ++delivered; }
};

/** The frame rules, written out independently of the driver. */
bool isWellFormedFrame(const juce::MidiMessage& m)
{
    const auto* raw = m.getRawData();
    const int size = m.getRawDataSize();
    if (size < 10 || raw[0] != 0xF0 || raw[size - 1] != 0xF7)
        return false;
    for (int i = 1; i < size - 1; ++i)
        if (raw[i] & 0x80)
            return false;
    return raw[1] == 0x00 && raw[2] == 0x6D && raw[3] == 0x3A && raw[4] == 0x00 && raw[5] == 0x02;
}

void checkIdentity(const juce::String& name)
{
    const auto identity = PedalIdentity::find(name);
    if (identity.isEmpty())
        return;
    if (identity.length() != 8 || !identity.startsWith("KVO-") ||
        !identity.substring(4).containsOnly("0123456789ABCDEF") || !name.contains(identity))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureFuzzEnvironment();
    if (size == 0)
        return 0;

    const size_t nameLength = juce::jmin<size_t>(data[0], size - 1);
    // Port names come from the system as text: read the bytes as Latin-1 characters.
    juce::String portName;
    for (size_t i = 0; i < nameLength; ++i)
        if (data[1 + i] != 0)
            portName += (juce::juce_wchar)data[1 + i];
    checkIdentity(portName);
    data += 1 + nameLength;
    size -= 1 + nameLength;

    // A pedal that is not there: the driver's audio device cannot be created, so a connect reply
    // only moves the protocol state.
    static auto platform = std::make_shared<VirtualPlatform>();
    UsbDevice device(platform, "KVO-0001", {"KVO-0001 MIDI 1", "in"}, {"KVO-0001 MIDI 1", "out"});
    auto& driver = device.getDriver();
    Observer observer;
    driver.addListener(&observer);

    forEachMidiMessage(data, size,
                       [&](const juce::MidiMessage& message)
                       {
                           const int statusBefore = driver.getStatus();
                           const int byteBefore = driver.getDeviceByte();
                           const int channelBefore = driver.getChannel();
                           const int deliveredBefore = observer.delivered;

                           driver.incomingMidiMessage(nullptr, message);

                           const bool sysEx = message.getRawData()[0] == 0xF0;
                           if (sysEx && !isWellFormedFrame(message))
                           {
                               if (driver.getStatus() != statusBefore || driver.getDeviceByte() != byteBefore ||
                                   driver.getChannel() != channelBefore || observer.delivered != deliveredBefore)
                                   std::abort();
                           }
                           if (driver.getChannel() < 0 || driver.getChannel() > 15)
                               std::abort();
                       });

    driver.removeListener(&observer);
    return 0;
}
