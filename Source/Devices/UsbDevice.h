#pragma once

#include <juce_core/juce_core.h>

class UsbDeviceClient;

/** One attached pedal. Discovery, its driver and its controller come with the pedal connection;
    for now only the interfaces other parts hold are here. */
class UsbDevice
{
public:
    virtual ~UsbDevice() = default;

    /** Something that currently uses a pedal (the processor; dialogs receive it). */
    struct Holder
    {
        virtual ~Holder() = default;
        virtual UsbDevice* getDevice() = 0;
    };

    virtual juce::String getName() const = 0;
};
