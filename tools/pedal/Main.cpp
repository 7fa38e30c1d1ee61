// vellicor-pedal: the headless pedal tool (PedalTool.h). A console program: JUCE's message
// system is started here and the verbs pump its loop themselves, since the registries and the
// drivers run on timers.

#include "PedalTool.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <unistd.h>

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::CharPointer_UTF8(argv[i]));
    return PedalTool::run(arguments, {std::cout, std::cerr, isatty(STDOUT_FILENO) == 1});
}
