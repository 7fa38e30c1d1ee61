// Writes a host state for the plug-in, as the LV2 state file a host such as jalv loads with -l.
//
//   vellicor_state_tool <plugin-uri> <output-dir> [parameterID=value ...]
//
// The state block is made by the processor itself (so it is exactly what a host would have
// saved), with the named parameters set first.

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: vellicor_state_tool <plugin-uri> <output-dir> [parameterID=value ...]\n";
        return 2;
    }

    const juce::String uri(argv[1]);
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));

    const juce::ScopedJuceInitialiser_GUI juce;
    juce::String encoded;
    {
        ThornvaleAudioProcessor processor;
        for (int i = 3; i < argc; ++i)
        {
            const juce::String assignment(argv[i]);
            const auto id = assignment.upToFirstOccurrenceOf("=", false, false);
            auto* parameter = processor.getParameterState().getParameters().getFirst();
            for (auto* p : processor.getParameterState().getParameters())
                if (p->paramID == id)
                    parameter = p;

            if (parameter == nullptr || parameter->paramID != id)
            {
                std::cerr << "unknown parameter: " << id << "\n";
                return 2;
            }
            parameter->setValueNotifyingHost(
                parameter->convertTo0to1((float)assignment.fromFirstOccurrenceOf("=", false, false).getIntValue()));
        }

        juce::MemoryBlock block;
        processor.getStateInformation(block);
        encoded = block.toBase64Encoding();
    }

    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const auto ttl = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                     "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                     "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                     "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                     "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" +
                     uri + "> ;\n\tstate:state [\n\t\t<" + uri + ":StateString> \"" + encoded + "\"\n\t] .\n";

    if (!folder.getChildFile("state.ttl").replaceWithText(ttl))
    {
        std::cerr << "cannot write state.ttl\n";
        return 1;
    }
    return 0;
}
