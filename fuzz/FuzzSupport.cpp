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
