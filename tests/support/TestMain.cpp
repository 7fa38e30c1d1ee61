#include "MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Nothing the suite does may touch the real user's files: HOME points at a scratch folder
    // for the whole run, and tests that need their own take a ScopedTemporaryHome.
    const auto scratch = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getNonexistentChildFile("vellicor-test-home", {}, false);
    (void)scratch.createDirectory();
    setenv("HOME", scratch.getFullPathName().toRawUTF8(), 1);
    unsetenv("XDG_CONFIG_HOME");

    testing::InitGoogleTest(&argc, argv);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        // Let deleted timers and async calls drain before JUCE shuts down.
        testing_support::runMessageLoopFor(20);
    }

    (void)scratch.deleteRecursively();
    return result;
}
