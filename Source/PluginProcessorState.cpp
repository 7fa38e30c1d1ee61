#include "PluginProcessor.h"
#include "Utilities/UntrustedText.h"
#include "Utilities/UntrustedXml.h"

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356;

/** The XML text of a state block, or an empty string when the block is not one. */
juce::String decodeStateText(const juce::MemoryBlock& block)
{
    const auto size = block.getSize();
    if (size < 9)
        return {};

    const auto* bytes = static_cast<const juce::uint8*>(block.getData());
    if (juce::ByteOrder::littleEndianInt(bytes) != stateMagic)
        return {};

    const auto storedLength = (size_t)juce::ByteOrder::littleEndianInt(bytes + 4);
    if (storedLength == 0)
        return {};

    const auto length = juce::jmin(storedLength, size - 8);
    if (length == 0 || bytes[8] == 0)
        return {};

    // Host data is outside input: text that is not well-formed UTF-8 would make JUCE's decoder run
    // past the end of the block, or (overlong forms) give a string that overruns its own copies,
    // so such a block is refused like any other that is not a state.
    // The text ends at its zero byte; JUCE's XML parser can loop for ever on text that carries
    // a zero byte inside it.
    const auto* text = reinterpret_cast<const char*>(bytes + 8);
    const auto* end = static_cast<const char*>(std::memchr(text, 0, length));
    const auto textLength =
        (int)juce::jmin(end != nullptr ? (size_t)(end - text) : length, (size_t)std::numeric_limits<int>::max());
    if (!isWellFormedUtf8(text, (size_t)textLength))
        return {};

    return juce::String::fromUTF8(text, textLength);
}
} // namespace

void ThornvaleAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        writeState(destination);
        return;
    }

    // Built on the message thread into a job both sides share, so that a caller that has stopped
    // waiting leaves nothing behind that the late build could write into.
    struct Job
    {
        juce::WaitableEvent built;
        juce::MemoryBlock state;
    };
    auto job = std::make_shared<Job>();
    callOnMessageThread(
        [job](ThornvaleAudioProcessor& self)
        {
            self.writeState(job->state);
            job->built.signal();
        });

    if (job->built.wait(stateWaitMs))
    {
        destination = job->state;
        return;
    }

    const juce::ScopedLock lock(lastStateLock);
    destination = lastState;
}

StateArbiter::Values ThornvaleAudioProcessor::parameterValues() const
{
    StateArbiter::Values values;
    values.reserve((size_t)parameterState.getParameters().size());
    for (auto* p : parameterState.getParameters())
        values.push_back(p->getNormalisedValue());
    return values;
}

void ThornvaleAudioProcessor::writeState(juce::MemoryBlock& destination)
{
    JUCE_ASSERT_MESSAGE_THREAD

    parameterState.updateParameters();

    auto xml = parameterState.state.createCopy().createXml();
    if (xml == nullptr)
        return;

    auto* preset = xml->createNewChildElement("PRESET");
    preset->setAttribute("name", currentPresetName);
    preset->setAttribute("program", appliedProgram);
    preset->setAttribute("modified", modified ? 1 : 0);

    auto* pedal = device.load();
    if (pedal != nullptr && client.load() != nullptr)
    {
        auto* saved = xml->createNewChildElement("DEVICE");
        saved->setAttribute("name", pedal->getName());
        saved->setAttribute("mode", pedal->getDriver().getStatus());
        saved->setAttribute("channelSetting", channelSetting);
        saved->setAttribute("pedalboardMode", client.load()->getPedalMode());
    }

    destination.reset();
    copyXmlToBinary(*xml, destination);

    const juce::ScopedLock lock(lastStateLock);
    lastState = destination;
}

void ThornvaleAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryBlock block(data, (size_t)sizeInBytes);

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        setMemBlockStateInformation(block);
        return;
    }

    // Hosts read the parameters back as soon as this returns (a preset load, an undo, a duplicated
    // track), so the values and the program are set here, on the host's thread; the rest of the
    // restore (the preset's name and flag, the pedal to reconnect to, the push to the pedal)
    // belongs to the message thread and follows there. Nothing waits on the message thread: a host
    // may hold a lock it waits for.
    auto restore = decodeRestore(block);
    if (restore.outcome == Restore::ignored)
        return;

    if (restore.outcome == Restore::accepted && restore.hasPreset)
    {
        writeFromAnyThread(parameterState.getParameter("preset"), restore.program != 0 ? 1 : 0);
        writeFromAnyThread(bypass, restore.effectOn ? 1 : 0);
        const auto& values = restore.preset.getObject();
        for (auto* p : parameterState.getParameters())
            if (values.hasProperty(p->paramID))
                writeFromAnyThread(p, PresetFormat::toInt(values.getProperty(p->paramID)));
        currentProgram.store(restore.program);
    }

    // Until the message thread has taken the restore over, the values just written are not
    // forwarded one by one, do not count as edits of the preset, and the restored program number
    // is not mistaken for a program change (see parameterChanged, updateExtraParameters).
    restoresPending.fetch_add(1);
    const auto generation = restoreGeneration.fetch_add(1) + 1;
    std::weak_ptr<ThornvaleAudioProcessor*> weakToken = aliveToken;
    juce::MessageManager::callAsync(
        [weakToken, restore = std::move(restore), generation]
        {
            if (auto token = weakToken.lock())
            {
                if (auto* self = *token)
                {
                    // A later restore (from any thread) has set other values meanwhile: this
                    // one's name, program and pedal no longer belong to them.
                    if (generation == self->restoreGeneration.load())
                        self->completeRestore(restore);
                    self->restoresPending.fetch_sub(1);
                }
            }
        });
}

ThornvaleAudioProcessor::Restore ThornvaleAudioProcessor::decodeRestore(const juce::MemoryBlock& block)
{
    Restore restore;

    const auto text = decodeStateText(block);
    if (text.isEmpty())
        return restore;

    auto xml = parseUntrustedXml(text);
    if (xml == nullptr)
        return restore;

    if (stateArbiter.isRepeatOfFreshState(block, parameterValues()))
        return restore;

    restore.outcome = Restore::foreign;
    if (!xml->getTagName().equalsIgnoreCase(pluginName))
        return restore;

    restore.outcome = Restore::accepted;
    const auto restored = juce::ValueTree::fromXml(*xml);

    // The saved values, by parameter ID.
    auto* collected = new juce::DynamicObject();
    const juce::var values(collected);
    for (const auto& child : restored)
        if (child.hasType("PARAM") && child.hasProperty("id") && child.hasProperty("value"))
            collected->setProperty(child.getProperty("id").toString(), child.getProperty("value"));

    restore.preset.setProperties(values);

    const auto savedPreset = restored.getChildWithName("PRESET");
    if (savedPreset.isValid())
    {
        restore.hasPreset = true;
        const auto savedProgram = PresetFormat::toInt(savedPreset.getProperty("program"));
        restore.name = savedPreset.getProperty("name").toString();
        restore.modified = PresetFormat::toInt(savedPreset.getProperty("modified")) != 0;
        restore.effectOn =
            collected->hasProperty("bypass") && PresetFormat::toInt(collected->getProperty("bypass")) != 0;

        // The list is searched only for the program number; the values are always the saved ones.
        // (The lists are read once, at construction, so any thread may search them.)
        restore.program = 0;
        if (savedProgram > 0)
        {
            const auto f = factoryPresets.size();
            const auto& list = savedProgram <= f ? factoryPresets : userPresets;
            const auto offset = savedProgram <= f ? 1 : f + 1;
            restore.program = 1;
            for (int i = 0; i < list.size(); ++i)
            {
                if (list[i]->getName() == restore.name)
                {
                    restore.program = offset + i;
                    break;
                }
            }
        }
    }

    restore.savedDevice = restored.getChildWithName("DEVICE");
    return restore;
}

void ThornvaleAudioProcessor::setMemBlockStateInformation(const juce::MemoryBlock& block)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const AdvisorySection noSendingToDevice(deviceSectionCount);

    const auto restore = decodeRestore(block);
    if (restore.outcome == Restore::ignored)
        return;

    restoreGeneration.fetch_add(1);
    noHostState = false;
    if (restore.outcome != Restore::accepted)
        return;

    if (restore.hasPreset)
        setProgram(&restore.preset, restore.program, restore.name, restore.modified, restore.effectOn ? 1 : 0);

    restoreSavedDevice(restore.savedDevice);
    sendStateToDevice();
}

void ThornvaleAudioProcessor::completeRestore(const Restore& restore)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const AdvisorySection noSendingToDevice(deviceSectionCount);

    noHostState = false;
    if (restore.outcome != Restore::accepted)
        return;

    if (restore.hasPreset)
    {
        // The values are in force since the host's thread set them; they are published here as
        // they stand, without following links (which could move a value the host has set since).
        {
            const AdvisorySection asTheyStand(*linkSuspendCount);
            for (auto* p : parameterState.getParameters())
            {
                parameterState.gestureTracker.endGesture(p, GestureTracker::internal, true);
                parameterState.updateParameter(p);
            }
        }
        currentPresetName = restore.name;
        appliedProgram = restore.program;
        modified = restore.modified;
    }

    restoreSavedDevice(restore.savedDevice);
    sendStateToDevice();
}

void ThornvaleAudioProcessor::restoreSavedDevice(const juce::ValueTree& savedDeviceTree)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A pedal entry with a role or channels no pedal can have is not a pedal to reconnect to.
    const auto mode = PresetFormat::toInt(savedDeviceTree.getProperty("mode"));
    const auto channels = PresetFormat::toInt(savedDeviceTree.getProperty("channelSetting"));
    const auto side = PresetFormat::toInt(savedDeviceTree.getProperty("pedalboardMode", -1));
    if (savedDeviceTree.isValid() && juce::isPositiveAndNotGreaterThan(mode, 3) &&
        juce::isPositiveAndNotGreaterThan(channels, 2) && side >= -1 && side <= 1)
    {
        savedDevice.name = savedDeviceTree.getProperty("name").toString();
        savedDevice.mode = mode;
        savedDevice.channelSetting = channels;
        savedDevice.pedalboardMode = side;
        channelSetting = channels;
        reconnectTriesLeft = reconnectRetries;
        startTimer(reconnectTimer, 200);
    }
}

void ThornvaleAudioProcessor::writeFromAnyThread(AudioValueTreeState::Parameter* p, int value)
{
    if (p == nullptr)
        return;

    const auto normalised = p->convertTo0to1((float)juce::jlimit(0, (int)p->getNormalisableRange().end, value));
    if (p->getNormalisedValue() != normalised)
        p->setValueNotifyingHost(normalised);
}
