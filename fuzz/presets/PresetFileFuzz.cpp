// User preset files are outside input. The first byte picks whether the file has a name of its
// own (a stem) or takes it from its "name" key; the rest is the file's text.

#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "Utilities/UntrustedText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureFuzzEnvironment();
    static ThornvaleAudioProcessor processor;

    if (size == 0)
        return 0;

    const auto stem = (data[0] & 1) != 0 ? juce::String("Fuzzed") : juce::String();
    // Read the bytes the way a preset file is read: UTF-8 when well-formed, else the Windows code page.
    const juce::MemoryBlock file(data + 1, size - 1); // heap-aligned, as a file's bytes are
    const auto text = textFromUntrustedBytes(file.getData(), file.getSize());

    auto preset = PresetFiles::parse(text, stem);
    if (preset == nullptr || preset->getName().length() > PresetFiles::maximumNameLength)
        __builtin_trap();

    processor.setProgram(preset.get(), 1, preset->getName(), false, -1);
    for (auto* p : processor.getParameterState().getParameters())
        if (p->getIntValue() < 0 || p->getIntValue() > (int)p->getNormalisableRange().end)
            __builtin_trap();
    return 0;
}
