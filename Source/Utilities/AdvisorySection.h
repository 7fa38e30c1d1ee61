#pragma once

#include <juce_core/juce_core.h>

/** Raises an int counter for the lifetime of the section and lowers it again on exit.

    The program suspends behaviour (link following, publication, sending to the pedal) by raising
    such counters rather than by flags, so nested sections compose without losing state.
*/
class AdvisorySection
{
public:
    explicit AdvisorySection(int& counterToRaise) : counter(counterToRaise)
    {
        jassert(counter >= 0);
        ++counter;
    }

    ~AdvisorySection()
    {
        jassert(counter >= 1);
        --counter;
    }

private:
    int& counter;

    JUCE_DECLARE_NON_COPYABLE(AdvisorySection)
};
