#include "PluginProcessor.h"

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

    return juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + 8),
                                  (int)juce::jmin(length, (size_t)std::numeric_limits<int>::max()));
}
} // namespace

void ThornvaleAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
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

    destination.reset();
    copyXmlToBinary(*xml, destination);
}

void ThornvaleAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryBlock block(data, (size_t)sizeInBytes);

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        setMemBlockStateInformation(block);
        return;
    }

    // The posted restore checks that this processor still exists before touching it.
    std::weak_ptr<ThornvaleAudioProcessor*> weakToken = aliveToken;
    juce::MessageManager::callAsync(
        [weakToken, block]
        {
            if (auto token = weakToken.lock())
                if (auto* self = *token)
                    self->setMemBlockStateInformation(block);
        });
}

void ThornvaleAudioProcessor::setMemBlockStateInformation(const juce::MemoryBlock& block)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const AdvisorySection noSendingToDevice(deviceSectionCount);

    const auto text = decodeStateText(block);
    if (text.isEmpty())
        return;

    auto xml = juce::parseXML(text);
    if (xml == nullptr)
        return;

    if (stateArbiter.isRepeatOfFreshState(block))
        return;

    noHostState = false;

    if (!xml->getTagName().equalsIgnoreCase(pluginName))
        return;

    // Values are written through the tree, as internal writes: each one ends an open gesture of
    // its parameter and then reaches the host.
    const auto restored = juce::ValueTree::fromXml(*xml);
    for (const auto& child : restored)
    {
        if (!child.hasType("PARAM"))
            continue;

        const auto id = child.getProperty("id").toString();
        for (auto* p : parameterState.getParameters())
        {
            if (p->paramID != id || !child.hasProperty("value"))
                continue;

            const auto value = juce::jlimit(0, (int)p->getNormalisableRange().end, (int)child.getProperty("value"));
            p->node.setProperty("value", value, nullptr);
        }
    }

    const auto preset = restored.getChildWithName("PRESET");
    if (preset.isValid())
    {
        currentPresetName = preset.getProperty("name").toString();
        appliedProgram = juce::jlimit(0, numberOfPrograms - 1, (int)preset.getProperty("program"));
        modified = (bool)preset.getProperty("modified");
    }
}
