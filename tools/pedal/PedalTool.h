#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

/** The headless pedal tool: `vellicor-pedal VERB [ARGS] [--json]`. See helpText().

    Exit status: 0 done, 1 the pedal said no, timed out or is busy (message on err), 2 bad usage
    or input. With --json every verb writes one JSON object to out. Runs on the message thread
    with JUCE's message system up (the tool's main, or a test).
*/
namespace PedalTool
{
enum ExitCode
{
    done = 0,
    pedalFailed = 1,
    badUsage = 2
};

struct Output
{
    std::ostream& out;
    std::ostream& err;
    /** Standard output is a terminal: progress is drawn as a bar. */
    bool terminal = false;
};

int run(const juce::StringArray& arguments, Output output);

/** The help of the tool, or of one verb (empty verb: the whole tool). */
juce::String helpText(const juce::String& verb);
} // namespace PedalTool
