#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Starts JUCE's message system once for the whole fuzzing run, with HOME in a scratch folder so
    that nothing a target does touches the user's files. Call at the top of every input. */
void ensureFuzzEnvironment();

/** A scratch folder of the run, empty at each call. */
juce::File freshFuzzFolder();
