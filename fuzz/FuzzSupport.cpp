/*
 * Gives fuzz targets a one-time JUCE setup, a scratch folder and a MIDI byte splitter. Both folder
 * paths are picked once in function-local statics and kept for the process. The splitter calls
 * back synchronously, so a target can compare state before and after each message.
 */
#include "FuzzSupport.h"

#include <cstdlib>

void ensureFuzzEnvironment()
{
    static const bool ready = []
    {
        const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getNonexistentChildFile("vellicor-fuzz-home", {}, false);
        (void)home.createDirectory();
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        // A set XDG_CONFIG_HOME would take precedence over .config under HOME and lead settings
        // out of the scratch folder.
        unsetenv("XDG_CONFIG_HOME");
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        return true;
    }();
    (void)ready;
}

juce::File freshFuzzFolder()
{
    static const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getNonexistentChildFile("vellicor-fuzz-files", {}, false);
    (void)folder.deleteRecursively();
    (void)folder.createDirectory();
    return folder;
}

void forEachMidiMessage(const juce::uint8* data, size_t size,
                        const std::function<void(const juce::MidiMessage&)>& deliver)
{
    int position = 0;
    juce::uint8 lastStatus = 0;
    while (position < (int)size)
    {
        int used = 0;
        const juce::MidiMessage message(data + position, (int)size - position, used, lastStatus, 0.0, false);
        if (used <= 0)
        {
            ++position;
            continue;
        }
        position += used;
        if (message.getRawDataSize() <= 0)
            continue;
        // Only channel statuses, 0x80 to 0xEF, carry over: 90 3C 40 3E 40 gives two note-ons, the
        // second using two bytes.
        if (const auto status = message.getRawData()[0]; status >= 0x80 && status < 0xF0)
            lastStatus = status;
        deliver(message);
    }
}
