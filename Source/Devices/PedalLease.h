#pragma once

#include <juce_core/juce_core.h>

/** Tells other processes that a pedal is in use: while any plug-in instance of a process is
    attached to a pedal, that process holds the pedal's lease, an exclusive advisory lock on a
    file "<identity>.lock" in the settings folder. The pedal tool asks for it before acting on a
    pedal and reports a pedal whose lease is held as busy instead of taking it from a host.

    The lease never refuses anything: an instance attaches whether or not it got it.
    Message thread.
*/
class PedalLease
{
public:
    /** Takes the lease of the pedal if nobody holds it. */
    explicit PedalLease(const juce::String& identity);
    ~PedalLease();

    bool isHeld() const noexcept { return handle >= 0; }

    /** Whether someone else (another process, or another lease in this one) holds it now. */
    static bool isHeldElsewhere(const juce::String& identity);

    /** The folder of the lease files: the plug-in's settings folder. */
    static juce::File getFolder();

private:
    int handle = -1;

    JUCE_DECLARE_NON_COPYABLE(PedalLease)
};
