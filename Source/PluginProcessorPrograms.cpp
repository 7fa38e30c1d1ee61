/*
 * Keeps one numbered list of programs (program 0, then the factory presets, then the user presets)
 * and moves the parameters from one entry to another. A request on the message thread loads at
 * once; from another thread it only leaves its number in currentProgram, and updateExtraParameters
 * loads it once that number differs from appliedProgram. Both routes end in the setProgram
 * overloads, which write the values before recording name, number and modified flag.
 */
#include "PluginProcessor.h"

juce::String ThornvaleAudioProcessor::getUserPresetPath()
{
    JUCE_ASSERT_MESSAGE_THREAD
    return VellicorFiles::getUserPresetDirectory().getFullPathName() + "/";
}

juce::String ThornvaleAudioProcessor::getDeviceSettingsPath()
{
    JUCE_ASSERT_MESSAGE_THREAD
    return VellicorFiles::getSettingsDirectory().getFullPathName() + "/";
}

// decodeRestore searches both preset lists without a lock, possibly on a host's thread, so this
// must not run while a restore can.
void ThornvaleAudioProcessor::loadUserPresets()
{
    const auto folder = VellicorFiles::getUserPresetDirectory();
    (void)folder.createDirectory(); // failure leaves the user list empty
    PresetFiles::loadFolder(folder, userPresets);
    // The extra one is program 0: 10 factory and 5 user presets give 16 programs, numbered 0 to
    // 15.
    numberOfPrograms = factoryPresets.size() + userPresets.size() + 1;
}

//==============================================================================
int ThornvaleAudioProcessor::getNumPrograms()
{
    return numberOfPrograms;
}

int ThornvaleAudioProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

void ThornvaleAudioProcessor::setCurrentProgram(int index)
{
    // A number outside the list would never load, and the poll would retry it at its fastest
    // rate for ever; such numbers are ignored instead.
    if (!juce::isPositiveAndBelow(index, numberOfPrograms))
        return;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        setProgram(index);
    else
        currentProgram.store(index);
}

const juce::String ThornvaleAudioProcessor::getProgramName(int index)
{
    // With 10 factory presets, index 10 is factoryPresets[9] and index 11 is userPresets[0].
    const auto f = factoryPresets.size();
    if (index < 1)
        return "Default";
    if (index <= f)
        return factoryPresets[index - 1]->getName();
    if (index <= f + userPresets.size())
        return userPresets[index - f - 1]->getName();
    return {};
}

// Returns true when a load was attempted, false when there was nothing to do or a restore is still
// pending.
bool ThornvaleAudioProcessor::updateExtraParameters()
{
    // The program a restore from the host's thread has set is taken over with that restore, not
    // loaded from the list.
    const auto requested = currentProgram.load();
    if (requested == appliedProgram || restoresPending.load() > 0)
        return false;

    setProgram(requested);
    return true;
}

//==============================================================================
void ThornvaleAudioProcessor::setProgram(int program)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const AdvisorySection noSendingPerValue(deviceSectionCount);

    const auto f = factoryPresets.size();
    const PresetFormat* preset = nullptr;
    if (program == 0)
        preset = &storedPreset;
    else if (program >= 1 && program <= f)
        preset = factoryPresets[program - 1];
    else if (program > f && program <= f + userPresets.size())
        preset = userPresets[program - f - 1];

    if (preset == nullptr)
        return; // out of range: nothing loads, nothing is sent

    // Leaving program 0 keeps what the user had there, so coming back restores it.
    if (appliedProgram == 0)
        storedPreset.setProperties(getParameters("Default"));

    // The -1 leaves bypass as it is. Choosing program 0 while it is applied writes back the values
    // just stored, so they stay, but the modified flag is cleared.
    setProgram(preset, program, preset->getName(), false, -1);

    if (parameterState.linkSuspendCount <= 0)
        sendStateToDevice();
}

void ThornvaleAudioProcessor::setProgram(const PresetFormat* preset, int program, const juce::String& name,
                                         bool isModified, int bypassValue)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert(preset != nullptr);

    writeInternal(parameterState.getParameter("preset"), program != 0 ? 1 : 0);

    if (bypassValue >= 0)
        writeInternal(bypass, bypassValue != 0 ? 1 : 0);

    if (preset != nullptr)
    {
        // A parameter whose ID the preset lacks keeps its current value.
        const auto& values = preset->getObject();
        for (auto* p : parameterState.getParameters())
            if (values.hasProperty(p->paramID))
                writeInternal(p, PresetFormat::toInt(values.getProperty(p->paramID)));
    }

    currentPresetName = name;
    // Both numbers must change together: if they differed, updateExtraParameters would load a
    // program over these values.
    appliedProgram = program;
    currentProgram.store(program);
    modified = isModified;
}

void ThornvaleAudioProcessor::writeInternal(AudioValueTreeState::Parameter* p, int value)
{
    if (p == nullptr)
        return;

    // Clamped to the parameter's range first: with an end of 63, 80 becomes 63 and -5 becomes 0.
    const auto normalised = p->convertTo0to1((float)juce::jlimit(0, (int)p->getNormalisableRange().end, value));
    parameterState.gestureTracker.endGesture(p, GestureTracker::internal, true);

    // The host is notified only of a real change.
    if (p->getNormalisedValue() != normalised)
        p->setValueNotifyingHost(normalised);
}

juce::var ThornvaleAudioProcessor::getParameters(const juce::String& name) const
{
    // Reference-counted: the returned var takes ownership.
    auto* object = new juce::DynamicObject();
    if (name.isNotEmpty())
        object->setProperty("name", name);

    for (auto* p : parameterState.getParameters())
        if (p->inPreset)
            object->setProperty(p->paramID, p->getIntValue());

    return juce::var(object);
}
