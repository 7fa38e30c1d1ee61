// Host state for the real-host tests.
//
//   vellicor_state_tool <plugin-uri> <output-dir> [--device NAME,MODE,CHANNELS[,SIDE]] [--label TEXT]
//                       [parameterID=value ...]
//       writes an LV2 preset bundle (manifest.ttl, state.ttl, labelled TEXT, by default "Vellicor test
//       state") that jalv loads with -l and Ardour finds on LV2_PATH by its label; the block is made by the processor
//       itself (exactly what a host would have saved), with the named parameters set. With --device, the block also
//       names the pedal an instance was attached to (MODE 1 Control, 2 Audio, 3 Pedalboard; CHANNELS 0 left, 1 right, 2
//       stereo; SIDE 0 IN, 1 OUT), as a project saved with a pedal holds it, so that the restored instance reconnects
//       to it.
//   vellicor_state_tool --decode-ardour <session.ardour>
//       finds the plug-in's state block inside the plug-in chunks of an Ardour session and prints
//       what it holds: one line of values, program, name and modified flag per block.

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <cstring>
#include <iostream>

namespace
{
const juce::uint8 stateMagic[] = {0x56, 0x43, 0x32, 0x21};

void collectChunks(const juce::XmlElement& element, juce::StringArray& chunks)
{
    if (element.hasTagName("chunk"))
        chunks.add(element.getAllSubText().trim());
    for (auto* child : element.getChildIterator())
        collectChunks(*child, chunks);
}

int decodeArdourSession(const juce::File& session)
{
    auto xml = juce::parseXML(session);
    if (xml == nullptr)
    {
        std::cerr << "cannot read " << session.getFullPathName() << "\n";
        return 1;
    }

    juce::StringArray chunks;
    collectChunks(*xml, chunks);

    int found = 0;
    for (const auto& chunk : chunks)
    {
        juce::MemoryOutputStream decoded;
        if (!juce::Base64::convertFromBase64(decoded, chunk))
            continue;

        const auto* bytes = static_cast<const juce::uint8*>(decoded.getData());
        const auto size = decoded.getDataSize();
        for (size_t i = 0; i + 8 < size; ++i)
        {
            if (std::memcmp(bytes + i, stateMagic, 4) != 0)
                continue;

            const auto length = (size_t)juce::ByteOrder::littleEndianInt(bytes + i + 4);
            if (i + 8 + length > size)
                continue;

            auto state = juce::parseXML(juce::String::fromUTF8((const char*)bytes + i + 8, (int)length));
            if (state == nullptr)
                continue;

            juce::String line;
            for (auto* param : state->getChildWithTagNameIterator("PARAM"))
                line << param->getStringAttribute("id") << "=" << param->getStringAttribute("value") << " ";
            if (auto* preset = state->getChildByName("PRESET"))
                line << "program=" << preset->getStringAttribute("program") << " name=\""
                     << preset->getStringAttribute("name") << "\" modified=" << preset->getStringAttribute("modified");
            std::cout << line << "\n";
            ++found;
            break;
        }
    }

    return found > 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && juce::String(argv[1]) == "--decode-ardour")
        return decodeArdourSession(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));

    if (argc < 3)
    {
        std::cerr << "usage: vellicor_state_tool <plugin-uri> <output-dir> [parameterID=value ...]\n";
        return 2;
    }

    const juce::String uri(argv[1]);
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));

    const juce::ScopedJuceInitialiser_GUI juce;
    juce::String encoded;
    juce::String label("Vellicor test state");
    {
        ThornvaleAudioProcessor processor;
        juce::StringArray device;
        for (int i = 3; i < argc; ++i)
        {
            const juce::String assignment(argv[i]);
            if (assignment == "--device" && i + 1 < argc)
            {
                device = juce::StringArray::fromTokens(argv[++i], ",", "");
                if (device.size() < 3 || device.size() > 4 || device[0].isEmpty())
                {
                    std::cerr << "--device takes NAME,MODE,CHANNELS[,SIDE]\n";
                    return 2;
                }
                continue;
            }
            if (assignment == "--label" && i + 1 < argc)
            {
                label = juce::String(argv[++i]).removeCharacters("\"\\\n");
                continue;
            }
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
        if (!device.isEmpty())
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int)block.getSize());
            if (xml == nullptr)
                return 1;
            auto* saved = xml->createNewChildElement("DEVICE");
            saved->setAttribute("name", device[0]);
            saved->setAttribute("mode", device[1].getIntValue());
            saved->setAttribute("channelSetting", device[2].getIntValue());
            saved->setAttribute("pedalboardMode", device.size() > 3 ? device[3].getIntValue() : -1);
            block.reset();
            juce::AudioProcessor::copyXmlToBinary(*xml, block);
        }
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
                     "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                     "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                     "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" +
                     uri + "> ;\n\trdfs:label \"" + label + "\" ;\n\tstate:state [\n\t\t<" + uri + ":StateString> \"" +
                     encoded + "\"\n\t] .\n";
    // The bundle's manifest lets a host that lists presets (Ardour) find the state by its label.
    const auto manifest = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                          "<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <" +
                          uri + "> ;\n\trdfs:seeAlso <state.ttl> .\n";

    if (!folder.getChildFile("state.ttl").replaceWithText(ttl) ||
        !folder.getChildFile("manifest.ttl").replaceWithText(manifest))
    {
        std::cerr << "cannot write the preset bundle\n";
        return 1;
    }
    return 0;
}
