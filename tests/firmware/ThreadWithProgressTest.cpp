/*
 * Tests ThreadWithProgress with a worker that sets progress and texts while listeners on the
 * message thread hear of them through periodic ticks. FunctionJob runs a function given by the
 * test, and Recorder logs what a listener is told. The tests steer the timing themselves: they
 * block the message thread to hold ticks back, or run its loop to let them through. Waits have a
 * time limit, so a missing callback fails a test instead of hanging it.
 */
#include "Utilities/ThreadWithProgress.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
/** A job whose run() is given by the test. */
struct FunctionJob : ThreadWithProgress
{
    explicit FunctionJob(std::function<void(FunctionJob&)> work) : body(std::move(work)) {}
    // The worker uses body and finished, which are destroyed before the base class destructor
    // runs. It therefore has to be stopped here, while both still exist.
    ~FunctionJob() override { stopJob(); }

    void run() override
    {
        body(*this);
        // Set after body returns, so whoever sees true knows that the job's last progress and text
        // are already in place.
        finished = true;
    }

    using ThreadWithProgress::setProgress;
    using ThreadWithProgress::setStatusMessage;

    std::function<void(FunctionJob&)> body;
    // written: worker thread; read: message thread
    std::atomic<bool> finished{false};
};

/** What the listeners were told, in order. Message thread. */
struct Recorder : ThreadWithProgress::Listener
{
    std::vector<std::string> events;
    std::vector<double> progressValues;
    std::vector<juce::String> texts;
    int completions = 0;

    void setProgress(double p) override
    {
        progressValues.push_back(p);
        // How many ticks fall into a run depends on timing, so a row of progress calls counts as
        // one event. The single values are all kept in progressValues.
        if (events.empty() || events.back() != "progress")
            events.push_back("progress");
    }
    void setStatusMessage(const juce::String& s) override
    {
        texts.push_back(s);
        events.push_back("status:" + s.toStdString());
    }
    void threadStarted() override { events.push_back("started"); }
    void threadComplete(bool success) override
    {
        // The flag is expected to be false even when run() came to its end by itself.
        EXPECT_FALSE(success);
        ++completions;
        events.push_back("complete");
    }
};

/** Blocks the message thread (so no tick can run) until the condition holds. */
void blockMessageThreadUntil(const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (!condition() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(1);
    ASSERT_TRUE(condition());
}

TEST(ThreadWithProgress, JobThatEndsAtOnceStillReportsStartLastStatusProgressAndCompletion)
{
    FunctionJob job(
        [](FunctionJob& j)
        {
            j.setProgress(0.25);
            j.setStatusMessage("Done");
        });
    Recorder recorder;
    job.addListener(&recorder);
    job.addListener(&recorder); // twice: told once

    job.launchThread(0);
    // The message loop has not run yet, so the start is reported from within launchThread and not
    // by a tick.
    ASSERT_EQ(recorder.events, std::vector<std::string>{"started"});
    // The worker ends before the first tick can run.
    blockMessageThreadUntil([&] { return job.finished.load(); });

    ASSERT_TRUE(runMessageLoopUntil([&] { return recorder.completions > 0; }, 20000));
    runMessageLoopFor(300); // nothing more comes after completion
    // The text comes before the progress although the job set them the other way round: a tick has
    // its own fixed order.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"started", "status:Done", "progress", "complete"}));
    EXPECT_EQ(recorder.progressValues, std::vector<double>{0.25});
    EXPECT_EQ(recorder.completions, 1);
}

TEST(ThreadWithProgress, OnlyTheLastOfSeveralTextsBetweenTwoTicksIsDelivered)
{
    juce::WaitableEvent proceed;
    std::atomic<bool> textsSet{false};
    FunctionJob job(
        [&](FunctionJob& j)
        {
            j.setStatusMessage("one");
            j.setStatusMessage("two");
            j.setStatusMessage("three");
            // Set after the third text. With the message thread blocked until then, no tick can
            // pick up "one" or "two".
            textsSet = true;
            // Keeps the job alive until the test signals. The 5 ms wait lets it notice a stop
            // request as well, so a test that fails early can still destroy the job.
            while (!j.threadShouldExit() && !proceed.wait(5))
            {
            }
        });
    Recorder recorder;
    job.addListener(&recorder);
    job.launchThread(0);
    blockMessageThreadUntil([&] { return textsSet.load(); });

    ASSERT_TRUE(runMessageLoopUntil([&] { return !recorder.texts.empty(); }, 20000));
    // Gives further ticks time to run while the job is still waiting, so a repeated text or an
    // early completion would show.
    runMessageLoopFor(250);
    EXPECT_EQ(recorder.texts, std::vector<juce::String>{"three"});
    EXPECT_EQ(recorder.completions, 0);

    proceed.signal();
    ASSERT_TRUE(runMessageLoopUntil([&] { return recorder.completions > 0; }, 20000));
    // an unchanged text is not delivered again
    EXPECT_EQ(recorder.texts, std::vector<juce::String>{"three"});
}

TEST(ThreadWithProgress, BusyProgressReachesListenersUnchanged)
{
    juce::WaitableEvent proceed;
    FunctionJob job(
        [&](FunctionJob& j)
        {
            // Lies outside 0 to 1, which a juce::ProgressBar shows as busy. The value must arrive
            // as it is, not clamped to 0.
            j.setProgress(-1.0);
            while (!j.threadShouldExit() && !proceed.wait(5))
            {
            }
        });
    Recorder recorder;
    job.addListener(&recorder);
    job.launchThread(0);

    ASSERT_TRUE(runMessageLoopUntil(
        [&] { return !recorder.progressValues.empty() && recorder.progressValues.back() == -1.0; }, 20000));
    proceed.signal();
    ASSERT_TRUE(runMessageLoopUntil([&] { return recorder.completions > 0; }, 20000));
    EXPECT_EQ(recorder.progressValues.back(), -1.0);
}

TEST(ThreadWithProgress, ProgressAndTextsCrossThreadsWhileTheJobRuns)
{
    // Many updates while the ticks read them: every delivered value is one the worker set, in
    // order, and the final ones arrive before the completion.
    constexpr int steps = 400;
    FunctionJob job(
        [](FunctionJob& j)
        {
            for (int i = 1; i <= steps && !j.threadShouldExit(); ++i)
            {
                // The last step gives 400 / 400, exactly 1.0, so the final value can be compared
                // without a tolerance.
                j.setProgress((double)i / steps);
                j.setStatusMessage("step " + juce::String(i));
                // Stretches the job to at least about 0.4 s, so that ticks fall between the
                // updates.
                juce::Thread::sleep(1);
            }
        });
    Recorder recorder;
    job.addListener(&recorder);
    job.launchThread(0);
    ASSERT_TRUE(runMessageLoopUntil([&] { return recorder.completions > 0; }, 60000));

    ASSERT_FALSE(recorder.progressValues.empty());
    for (size_t i = 1; i < recorder.progressValues.size(); ++i)
        EXPECT_LE(recorder.progressValues[i - 1], recorder.progressValues[i]);
    EXPECT_EQ(recorder.progressValues.back(), 1.0);
    int last = 0;
    for (const auto& text : recorder.texts)
    {
        ASSERT_TRUE(text.startsWith("step "));
        const int number = text.fromFirstOccurrenceOf(" ", false, false).getIntValue();
        // Ticks may skip texts, so "step 3" followed by "step 17" is fine. A repeated or older
        // number is not.
        EXPECT_GT(number, last);
        last = number;
    }
    EXPECT_EQ(last, steps);
    ASSERT_GE(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events.back(), "complete");
}

TEST(ThreadWithProgress, DestroyingARunningJobStopsItsWorker)
{
    std::atomic<bool> started{false}, ended{false};
    // Declared outside the inner scope, like the two flags, because all three are read after the
    // job is gone.
    Recorder recorder;
    {
        FunctionJob job(
            [&](FunctionJob& j)
            {
                started = true;
                while (!j.threadShouldExit())
                    juce::Thread::sleep(5);
                ended = true;
            });
        job.setStopTimeout(20000);
        job.addListener(&recorder);
        job.launchThread(0);
        // Without this wait the job could be stopped before its body ever ran, and ended would
        // stay false.
        ASSERT_TRUE(runMessageLoopUntil([&] { return started.load(); }, 20000));
    }
    // Checked right after the scope closes: the destructor must wait for the worker to finish, not
    // merely ask it to.
    EXPECT_TRUE(ended.load());
    runMessageLoopFor(250);
    // the listeners were dropped with the job: no completion from a dead job
    EXPECT_EQ(recorder.completions, 0);
}
} // namespace
