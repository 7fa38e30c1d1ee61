#pragma once

#include "Utilities/ThreadWithProgress.h"
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

namespace testing_online
{
/** Listens to a job and records what reaches the message thread. */
struct JobRecorder : ThreadWithProgress::Listener
{
    void setProgress(double) override { check(); }
    void setStatusMessage(const juce::String& text) override
    {
        check();
        statuses.add(text);
    }
    void threadStarted() override
    {
        check();
        started = true;
    }
    void threadComplete(bool) override
    {
        check();
        ++completions;
    }

    void check()
    {
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread = true;
    }

    juce::StringArray statuses;
    bool started = false;
    int completions = 0;
    bool offMessageThread = false;
};

/** Launches the job and runs the message loop until it has told its listeners that it ended. */
inline bool runToCompletion(ThreadWithProgress& job, JobRecorder& recorder, int timeoutMs = 60000)
{
    job.addListener(&recorder);
    job.launchThread(0);
    return testing_support::runMessageLoopUntil([&] { return recorder.completions > 0; }, timeoutMs);
}
} // namespace testing_online
