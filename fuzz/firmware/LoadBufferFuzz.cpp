// Firmware message streams are outside input: a user's ".syx" file, a downloaded archive's entry.
// Whatever the bytes, loadBuffer either refuses them and leaves the buffer as it was, or returns
// complete SysEx messages cut from the input in order, ending where the input ends. The virtual
// pedal's bootloader then takes the messages, as it would from the update controller, and the
// controller's firmware check reads them: a firmware it accepts, the bootloader completes.

#include "Devices/BootloaderStream.h"
#include "Devices/FirmwareUpdateController.h"
#include "FuzzSupport.h"
#include "Platform/Virtual/VirtualBootloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureFuzzEnvironment();

    const juce::MemoryBlock input(data, size);
    const juce::uint8 marker[] = {0xF0, 0x7D, 0xF7};
    juce::MidiBuffer buffer;
    buffer.addEvent(marker, 3, 0);

    const bool valid = FirmwareUpdateController::loadBuffer(buffer, input);
    if (!valid)
    {
        if (buffer.getNumEvents() != 1)
            __builtin_trap();
        for (const auto event : buffer)
            if (event.numBytes != 3 || memcmp(event.data, marker, 3) != 0)
                __builtin_trap();
        return 0;
    }

    if (size == 0 || data[0] != 0xF0 || data[size - 1] != 0xF7 || buffer.getNumEvents() < 2)
        __builtin_trap();
    for (size_t i = 0; i < size; ++i)
        if (data[i] >= 0x80 && data[i] != 0xF0 && data[i] != 0xF7)
            __builtin_trap();

    // Messages after the marker: each found in the input at or after the previous one's end.
    size_t from = 0;
    bool first = true;
    VirtualBootloader bootloader;
    auto outcome = VirtualBootloader::Outcome::none;
    juce::MidiBuffer messages;
    for (const auto event : buffer)
    {
        if (first)
        {
            first = false;
            continue;
        }
        const auto* bytes = event.data;
        const auto length = (size_t)event.numBytes;
        if (event.samplePosition != 0 || length < 2 || bytes[0] != 0xF0 || bytes[length - 1] != 0xF7)
            __builtin_trap();
        while (from + length <= size && memcmp(data + from, bytes, length) != 0)
            ++from;
        if (from + length > size)
            __builtin_trap();
        from += length;
        outcome = bootloader.receive(event.getMessage());
        messages.addEvent(event.data, event.numBytes, 0);
    }
    if (from != size)
        __builtin_trap();
    if (BootloaderStream::checkFirmware(messages) != 0 && outcome != VirtualBootloader::Outcome::complete)
        __builtin_trap();
    return 0;
}
