#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace testing_support
{
/** Runs the message loop on this (the message) thread until the condition holds or the deadline
    passes; returns the condition's final value. Deadlines are generous: the suite runs on a loaded
    2-core machine. */
bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

/** Runs the message loop for the given time. */
void runMessageLoopFor(int milliseconds);

/** Points HOME (and so the user application-data folder) at a fresh temporary folder for the
    lifetime of the object, and restores it afterwards. */
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome();
    ~ScopedTemporaryHome();

    const juce::File& getHome() const noexcept { return home.getFile(); }
    juce::File getSettingsDirectory() const;

private:
    juce::TemporaryFile home;
    juce::String previousHome;
};
} // namespace testing_support
