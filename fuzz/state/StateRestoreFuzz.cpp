// Host state blocks are outside input: a project file can hold anything. Every block must restore
// or be refused without crashing, hanging or leaving half-applied state behind.

#include "FuzzSupport.h"
#include "PluginProcessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureFuzzEnvironment();
    static ThornvaleAudioProcessor processor;

    processor.setMemBlockStateInformation(juce::MemoryBlock(data, size));

    // Whatever was restored must write out again and read back to the same block.
    juce::MemoryBlock written;
    processor.getStateInformation(written);
    processor.setMemBlockStateInformation(written);
    juce::MemoryBlock again;
    processor.getStateInformation(again);
    if (!(written == again))
        __builtin_trap();
    return 0;
}
