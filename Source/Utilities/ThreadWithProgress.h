#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

/** The base of every long job (the firmware update, the online version check, the firmware
    download): run() works on its own thread and publishes a progress fraction and a status text;
    a 100 ms timer on the message thread hands both to the listeners and tells them when the job
    has ended. The worker never calls a listener itself.

    A job is used for one run. Each job must stop its thread in its own destructor (stopJob()),
    before its own members go: by the time this base's destructor runs, the job's part of the
    object is already gone while run() might still be using it.
*/
class ThreadWithProgress : public juce::Thread, private juce::Timer
{
public:
    /** Told on the message thread, in this order: threadStarted, then on each tick the status
        text (when it changed) and the progress, and at last threadComplete. */
    struct Listener
    {
        virtual ~Listener() = default;
        /** 0.0 to 1.0; -1.0 while the job is busy with no fraction to show. */
        virtual void setProgress(double) {}
        virtual void setStatusMessage(const juce::String&) {}
        virtual void threadStarted() {}
        /** Always false: the job's own result field tells the outcome. */
        virtual void threadComplete(bool) {}
    };

    static constexpr int tickPeriodMs = 100;
    static constexpr int defaultStopTimeoutMs = 10000;

    /** The argument is not read. */
    explicit ThreadWithProgress(int unused = 0);
    ~ThreadWithProgress() override;

    /** Message thread. Null is refused; adding twice has no effect. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Starts the worker with normal priority (the argument is not read) and the 100 ms tick,
        then tells the listeners threadStarted. Message thread. */
    void launchThread(int unusedPriority = 0);

    /** How long stopping the worker may wait for it. */
    int getStopTimeout() const noexcept { return stopTimeout; }
    void setStopTimeout(int milliseconds) noexcept { stopTimeout = milliseconds; }

    /** The last values the worker published (any thread). */
    double getProgress() const noexcept { return progress.load(); }
    juce::String getStatusMessage() const;

protected:
    /** Worker thread only. */
    void setProgress(double newProgress);
    /** Worker thread only. Several texts between two ticks: only the last reaches listeners. */
    void setStatusMessage(const juce::String& newStatus);

    /** Asks the worker to exit and waits up to the stop timeout. Jobs call it first thing in
        their destructors; also safe when the worker has already ended. */
    void stopJob();

    /** The 100 ms tick (message thread). Protected only so that a job with timers of its own
        (a juce::MultiTimer) can name it with a using-declaration instead of hiding it. */
    void timerCallback() override;

private:
    // written: worker thread; read: message thread (tick)
    std::atomic<double> progress{0.0};
    // guarded by lock: written by the worker thread, read and cleared by the message thread
    juce::CriticalSection lock;
    juce::String statusMessage;
    bool statusChanged = false;
    // message thread only
    juce::ListenerList<Listener> listeners;
    // written: message thread (before launch); read: message thread
    int stopTimeout = defaultStopTimeoutMs;

    JUCE_DECLARE_NON_COPYABLE(ThreadWithProgress)
};
