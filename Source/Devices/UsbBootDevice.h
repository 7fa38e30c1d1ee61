#pragma once

#include "MidiDevice.h"
#include "UsbDeviceManager.h"

/** One pedal in bootloader mode: the bootloader's MIDI port pair, nothing else (no audio device,
    no settings). The firmware update controller that currently owns the bootloader is its one
    listener; it opens, writes and closes the ports as a MidiDevice. Nobody listens to what the
    bootloader sends: it is queued and dropped.

    Created and destroyed by the bootloader registry on the message thread.
*/
class UsbBootDevice : public MidiDevice
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        /** Never called: bootloader input is not used. */
        virtual void incomingMidiMessage(UsbDevice*, const juce::MidiMessage&) {}
    };

    static constexpr const char* kvoBootloaderName = "KVO MIDI Bootloader";
    static constexpr const char* usbBootloaderName = "USB MIDI Bootloader";

    UsbBootDevice(std::shared_ptr<Platform> platform, const juce::MidiDeviceInfo& inputPort,
                  const juce::MidiDeviceInfo& outputPort);

    /** "KVO MIDI Bootloader" or "USB MIDI Bootloader" when the port name holds it as a whole
        word (in that order of preference), else an empty string. */
    static juce::String getBootIdentity(const juce::String& portName);

    /** The boot identity of the input port. Several bootloaders may share it (one device per
        port pair); the port identifiers tell them apart. */
    const juce::String& getName() const noexcept { return name; }

    /** Makes the listener the bootloader's owner. Message thread; the device must have none yet. */
    void attach(Listener* listener);
    /** The owner lets go (it removes itself). Message thread. */
    void detach(Listener* listener);
    bool hasListener() const noexcept { return !listeners.isEmpty(); }
    bool isAttachedTo(Listener* listener) const { return listeners.contains(listener); }

private:
    const juce::String name;
    // message thread only
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE(UsbBootDevice)
};

/** Sorted by boot identity, so a "KVO" bootloader is listed before a "USB" one. */
template <>
void UsbBaseDeviceManager<UsbBootDevice>::scanForDevices();
