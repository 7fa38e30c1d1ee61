#include "ThreadWithProgress.h"

ThreadWithProgress::ThreadWithProgress(int) : juce::Thread("ThreadWithProgress") {}

ThreadWithProgress::~ThreadWithProgress()
{
    // A job that forgot stopJob() in its own destructor is caught here in debug builds: its run()
    // may already have touched its destroyed members.
    jassert(!isThreadRunning());
    stopTimer();
    stopJob();
    listeners.clear();
}

void ThreadWithProgress::addListener(Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert(listener != nullptr);
    if (listener != nullptr)
        listeners.add(listener);
}

void ThreadWithProgress::removeListener(Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.remove(listener);
}

void ThreadWithProgress::launchThread(int)
{
    JUCE_ASSERT_MESSAGE_THREAD
    startThread(juce::Thread::Priority::normal);
    startTimer(tickPeriodMs);
    listeners.call([](Listener& l) { l.threadStarted(); });
}

juce::String ThreadWithProgress::getStatusMessage() const
{
    const juce::ScopedLock guard(lock);
    return statusMessage;
}

void ThreadWithProgress::setProgress(double newProgress)
{
    jassert(!juce::MessageManager::existsAndIsCurrentThread());
    progress = newProgress;
}

void ThreadWithProgress::setStatusMessage(const juce::String& newStatus)
{
    jassert(!juce::MessageManager::existsAndIsCurrentThread());
    const juce::ScopedLock guard(lock);
    statusMessage = newStatus;
    statusChanged = true;
}

void ThreadWithProgress::stopJob()
{
    stopThread(stopTimeout);
}

void ThreadWithProgress::timerCallback()
{
    // Sampled first, so the last status and progress that run() set always reach the listeners
    // before threadComplete.
    const bool running = isThreadRunning();

    // Copied under the lock and handed out after it: a listener may stop or destroy the job, which
    // waits for the worker, and the worker may be waiting for this lock.
    bool deliverStatus = false;
    juce::String text;
    {
        const juce::ScopedLock guard(lock);
        deliverStatus = statusChanged;
        statusChanged = false;
        if (deliverStatus)
            text = statusMessage;
    }
    if (deliverStatus)
        listeners.call([&text](Listener& l) { l.setStatusMessage(text); });
    const double value = progress.load();
    listeners.call([value](Listener& l) { l.setProgress(value); });

    if (!running)
    {
        stopTimer();
        stopJob();
        listeners.call([](Listener& l) { l.threadComplete(false); });
    }
}
