/*
 * Presents a changing list of virtual pedals as MIDI ports and as an audio device type. The mutex
 * guards the list, and the port scans work on a copy from getPedals, so they query pedals without
 * holding it. An opened port shares ownership of its pedal, which therefore outlives its removal
 * from the list for as long as the port exists. Ports note the pedal's generation when opened and
 * pass it along when they register a callback or send a message.
 */
#include "VirtualPlatform.h"
#include "VirtualAudioDevice.h"

namespace
{
class VirtualMidiInputPort : public Platform::MidiInputPort
{
public:
    // The generation is read through the member because the move has emptied p; this needs pedal
    // to be declared before generation. Nothing reaches the callback through this port until start
    // registers it.
    VirtualMidiInputPort(std::shared_ptr<VirtualPedal> p, juce::MidiInputCallback* cb)
        : pedal(std::move(p)), callback(cb), generation(pedal->getGeneration())
    {
    }
    // The pedal can outlive this port, so the callback is withdrawn here even if stop was never
    // called. The callback is not owned and must stay valid until then.
    ~VirtualMidiInputPort() override { stop(); }

    void start() override { pedal->setInputCallback(callback, generation); }
    void stop() override { pedal->clearInputCallback(callback); }

private:
    std::shared_ptr<VirtualPedal> pedal;
    juce::MidiInputCallback* callback;
    const int generation;
};

class VirtualMidiOutputPort : public Platform::MidiOutputPort
{
public:
    /** toBootloader: the port of the pedal's bootloader rather than its normal one. */
    VirtualMidiOutputPort(std::shared_ptr<VirtualPedal> p, bool toBootloader)
        : pedal(std::move(p)), generation(pedal->getGeneration()), bootloader(toBootloader)
    {
    }
    void sendMessageNow(const juce::MidiMessage& message) override
    {
        // The route is fixed when the port is opened and does not follow the pedal into or out of
        // its bootloader.
        if (bootloader)
            pedal->receiveInBootloader(message, generation);
        else
            pedal->receiveFromComputer(message, generation);
    }

private:
    std::shared_ptr<VirtualPedal> pedal;
    const int generation;
    const bool bootloader;
};
} // namespace

VirtualPlatform::VirtualPlatform(const std::vector<VirtualPedalConfig>& configs)
{
    for (const auto& config : configs)
        addPedal(config);
}

std::shared_ptr<VirtualPedal> VirtualPlatform::addPedal(const VirtualPedalConfig& config)
{
    // Constructed before the lock is taken, so the list is not blocked meanwhile. Identities are
    // not compared, and getPedal and removePedal act on the first match.
    auto pedal = std::make_shared<VirtualPedal>(config);
    const std::lock_guard<std::mutex> guard(lock);
    pedals.push_back(pedal);
    return pedal;
}

void VirtualPlatform::removePedal(const juce::String& identity)
{
    std::shared_ptr<VirtualPedal> removed;
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (auto it = pedals.begin(); it != pedals.end(); ++it)
        {
            if ((*it)->getConfig().identity == identity)
            {
                // Copied before the erase, which destroys the list's own pointer and invalidates
                // the iterator; hence the break as well.
                removed = *it;
                pedals.erase(it);
                break;
            }
        }
    }
    // Unplugging waits until the lock is released, so code it triggers can call back into this
    // class without deadlocking on the mutex. An unknown identity does nothing.
    if (removed != nullptr)
        removed->unplug();
}

std::shared_ptr<VirtualPedal> VirtualPlatform::getPedal(const juce::String& identity) const
{
    const std::lock_guard<std::mutex> guard(lock);
    for (const auto& pedal : pedals)
        if (pedal->getConfig().identity == identity)
            return pedal;
    return {};
}

std::vector<std::shared_ptr<VirtualPedal>> VirtualPlatform::getPedals() const
{
    const std::lock_guard<std::mutex> guard(lock);
    // The copied pointers keep each pedal alive while the caller loops, even if removePedal runs
    // meanwhile.
    return pedals;
}

juce::Array<juce::MidiDeviceInfo> VirtualPlatform::getMidiInputs()
{
    juce::Array<juce::MidiDeviceInfo> result;
    for (const auto& pedal : getPedals())
    {
        // The two endpoints are tested separately, so a pedal adds an entry for each one present
        // at this moment. Bootloader ports of several pedals can share a name, so opening goes by
        // identifier.
        if (pedal->isPresent(VirtualPedal::midiInputEndpoint))
            result.add({pedal->getMidiPortName(), pedal->getMidiInputIdentifier()});
        if (pedal->isPresent(VirtualPedal::bootInputEndpoint))
            result.add({pedal->getConfig().bootloaderPortName, pedal->getBootInputIdentifier()});
    }
    return result;
}

juce::Array<juce::MidiDeviceInfo> VirtualPlatform::getMidiOutputs()
{
    juce::Array<juce::MidiDeviceInfo> result;
    for (const auto& pedal : getPedals())
    {
        if (pedal->isPresent(VirtualPedal::midiOutputEndpoint))
            result.add({pedal->getMidiPortName(), pedal->getMidiOutputIdentifier()});
        if (pedal->isPresent(VirtualPedal::bootOutputEndpoint))
            result.add({pedal->getConfig().bootloaderPortName, pedal->getBootOutputIdentifier()});
    }
    return result;
}

std::unique_ptr<Platform::MidiInputPort> VirtualPlatform::openMidiInput(const juce::String& identifier,
                                                                        juce::MidiInputCallback* callback)
{
    // Presence is checked again because the endpoint may have vanished since it was listed. No
    // match gives a null pointer.
    for (const auto& pedal : getPedals())
        if ((pedal->getMidiInputIdentifier() == identifier && pedal->isPresent(VirtualPedal::midiInputEndpoint)) ||
            (pedal->getBootInputIdentifier() == identifier && pedal->isPresent(VirtualPedal::bootInputEndpoint)))
            return std::make_unique<VirtualMidiInputPort>(pedal, callback);
    return {};
}

std::unique_ptr<Platform::MidiOutputPort> VirtualPlatform::openMidiOutput(const juce::String& identifier)
{
    for (const auto& pedal : getPedals())
    {
        // A busy pedal is skipped for both of its outputs, so opening can return null for a port
        // that getMidiOutputs still lists.
        if (pedal->areOutputPortsBusy())
            continue;
        if (pedal->getMidiOutputIdentifier() == identifier && pedal->isPresent(VirtualPedal::midiOutputEndpoint))
            return std::make_unique<VirtualMidiOutputPort>(pedal, false);
        if (pedal->getBootOutputIdentifier() == identifier && pedal->isPresent(VirtualPedal::bootOutputEndpoint))
            return std::make_unique<VirtualMidiOutputPort>(pedal, true);
    }
    return {};
}

std::unique_ptr<juce::AudioIODeviceType> VirtualPlatform::createAudioDeviceType()
{
    // The list is fetched on each call, so pedals added later are seen. The lambda captures this,
    // so it must not be called after the platform is destroyed.
    return std::make_unique<VirtualAudioIODeviceType>([this] { return getPedals(); });
}
