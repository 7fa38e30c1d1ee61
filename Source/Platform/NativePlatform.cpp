/*
 * Connects the platform interface to JUCE's MIDI and audio classes. MIDI ports are opened through
 * JUCE and wrapped in thin objects that own them and forward calls. The audio side builds the
 * system's device type and puts a renaming layer around it, which shows pedals under their
 * identity and translates back to the native name when a device is created. That translation
 * relies on the lists filled by the last scan.
 */
#include "NativePlatform.h"
#include "PedalIdentity.h"

namespace
{
class NativeMidiInputPort : public Platform::MidiInputPort
{
public:
    explicit NativeMidiInputPort(std::unique_ptr<juce::MidiInput> in) : input(std::move(in)) {}
    // JUCE's stop() and destructor synchronise with its MIDI callback.
    void start() override { input->start(); }
    void stop() override { input->stop(); }

private:
    // Owned here and dereferenced without a check, so it must not be null; openMidiInput creates
    // the wrapper only after a successful open.
    std::unique_ptr<juce::MidiInput> input;
};

class NativeMidiOutputPort : public Platform::MidiOutputPort
{
public:
    explicit NativeMidiOutputPort(std::unique_ptr<juce::MidiOutput> out) : output(std::move(out)) {}
    void sendMessageNow(const juce::MidiMessage& message) override { output->sendMessageNow(message); }
    void clearAllPendingMessages() override { output->clearAllPendingMessages(); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

/** The native audio device type, with every device that names a pedal listed under the pedal's
    identity alone. ALSA, for example, lists a USB card as "KVO-07A1, USB Audio; Front output";
    the registry and the driver look the device up by the exact identity. Other names pass
    through unchanged. */
class IdentityNamedDeviceType : public juce::AudioIODeviceType
{
public:
    // The base class is initialised before `native`, so the type name is read while `nativeType`
    // still holds the object. It must not be null.
    explicit IdentityNamedDeviceType(std::unique_ptr<juce::AudioIODeviceType> nativeType)
        : juce::AudioIODeviceType(nativeType->getTypeName()), native(std::move(nativeType))
    {
    }

    // Rebuilds both lists from a fresh native scan. Names shown to callers and names used for
    // creation come from these entries, so a scan has to run before either is of use.
    void scanForDevices() override
    {
        native->scanForDevices();
        for (auto* names : {&outputs, &inputs})
        {
            names->clear();
            const auto nativeNames = native->getDeviceNames(names == &inputs);
            for (const auto& nativeName : nativeNames)
            {
                const auto identity = PedalIdentity::find(nativeName);
                // Both names are kept, because the native system knows the device only by its own.
                // "KVO-07A1, USB Audio; Front output" is stored with "KVO-07A1" as the shown name.
                names->add({identity.isNotEmpty() ? identity : nativeName, nativeName});
            }
        }
    }

    // Several native entries of one card can share an identity; they appear as one name, at the
    // position of the first.
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        juce::StringArray result;
        for (const auto& entry : wantInputNames ? inputs : outputs)
            result.addIfNotAlreadyThere(entry.shown);
        return result;
    }

    int getDefaultDeviceIndex(bool forInput) const override { return native->getDefaultDeviceIndex(forInput); }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        return device != nullptr ? getDeviceNames(asInput).indexOf(device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return native->hasSeparateInputsAndOutputs(); }

    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String& inputName) override
    {
        // Each direction is translated through its own list, since the native names of a pedal's
        // input and output may differ.
        return native->createDevice(nativeNameOf(outputs, outputName), nativeNameOf(inputs, inputName));
    }

private:
    struct Entry
    {
        juce::String shown, nativeName;
    };

    // The first entry with the shown name wins, which matches the one left in the list after
    // duplicates are merged. A name without an entry, such as one never scanned, is handed on
    // unchanged.
    static juce::String nativeNameOf(const juce::Array<Entry>& entries, const juce::String& shown)
    {
        for (const auto& entry : entries)
            if (entry.shown == shown)
                return entry.nativeName;
        return shown;
    }

    std::unique_ptr<juce::AudioIODeviceType> native;
    // In the native type's order, duplicates included; empty until the first scan.
    juce::Array<Entry> outputs, inputs;
};

// Picks the audio system at compile time. On a platform with no branch here the result is null,
// which presentPedalsByIdentity passes on.
std::unique_ptr<juce::AudioIODeviceType> createNativeType()
{
#if JUCE_MAC
    return std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_CoreAudio());
#elif JUCE_WINDOWS
    // Shared mode leaves the device open to other applications at the same time.
    return std::unique_ptr<juce::AudioIODeviceType>(
        juce::AudioIODeviceType::createAudioIODeviceType_WASAPI(juce::WASAPIDeviceMode::shared));
#elif JUCE_LINUX || JUCE_BSD
    return std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
#else
    return {};
#endif
}
} // namespace

juce::Array<juce::MidiDeviceInfo> NativePlatform::getMidiInputs()
{
    return juce::MidiInput::getAvailableDevices();
}

juce::Array<juce::MidiDeviceInfo> NativePlatform::getMidiOutputs()
{
    return juce::MidiOutput::getAvailableDevices();
}

std::unique_ptr<Platform::MidiInputPort> NativePlatform::openMidiInput(const juce::String& identifier,
                                                                       juce::MidiInputCallback* callback)
{
    // A failed open gives a null pointer here and is reported as null, so callers never receive a
    // wrapper around nothing.
    if (auto input = juce::MidiInput::openDevice(identifier, callback))
        return std::make_unique<NativeMidiInputPort>(std::move(input));
    return {};
}

std::unique_ptr<Platform::MidiOutputPort> NativePlatform::openMidiOutput(const juce::String& identifier)
{
    if (auto output = juce::MidiOutput::openDevice(identifier))
        return std::make_unique<NativeMidiOutputPort>(std::move(output));
    return {};
}

std::unique_ptr<juce::AudioIODeviceType> NativePlatform::createAudioDeviceType()
{
    return presentPedalsByIdentity(createNativeType());
}

std::unique_ptr<juce::AudioIODeviceType>
NativePlatform::presentPedalsByIdentity(std::unique_ptr<juce::AudioIODeviceType> nativeType)
{
    // The wrapper's constructor reads the type name through this pointer, so null has to be turned
    // away first.
    if (nativeType == nullptr)
        return {};
    return std::make_unique<IdentityNamedDeviceType>(std::move(nativeType));
}
