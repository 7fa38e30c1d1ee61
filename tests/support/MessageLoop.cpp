/*
 * Pumps JUCE's message queue by hand on the calling thread until a condition holds or time runs
 * out, and points HOME at a scratch folder for the life of an object.
 */
#include "MessageLoop.h"

#include <cstdlib>

namespace juce
{
// The Linux message loop's single-step dispatcher; lets tests pump the loop without enabling
// modal loops in the product's build of JUCE.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace testing_support
{
bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (!condition())
    {
        // Checked only between messages, so one slow handler can overrun the deadline.
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return condition();

        // Sleeps only when no message was dispatched, so a backlog drains without pauses.
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }

    return true;
}

void runMessageLoopFor(int milliseconds)
{
    runMessageLoopUntil([] { return false; }, milliseconds);
}

ScopedTemporaryHome::ScopedTemporaryHome() : home(juce::File(), juce::TemporaryFile::useHiddenFile)
{
    // Must be read before setenv replaces HOME, as the destructor puts this value back.
    previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    (void)home.getFile().createDirectory();
    setenv("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    unsetenv("XDG_CONFIG_HOME");
}

ScopedTemporaryHome::~ScopedTemporaryHome()
{
    setenv("HOME", previousHome.toRawUTF8(), 1);
    (void)home.getFile().deleteRecursively();
}

juce::File ScopedTemporaryHome::getSettingsDirectory() const
{
    return home.getFile().getChildFile(".config/Audio/Presets/Quorrel-Vantix/Vellicor");
}
} // namespace testing_support
