#include "EditorTestSupport.h"
#include "streaming/StreamTestSupport.h"
#include "support/DeadObjectWatch.h"

using namespace stream_tests;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
struct EditorLifetimes : PedalFixture
{
    static ThornvaleAudioProcessorEditor* open(ThornvaleAudioProcessor& p)
    {
        return static_cast<ThornvaleAudioProcessorEditor*>(p.createEditor());
    }
};
} // namespace

// Editors come and go while the pedal streams: the audio threads stay clean (the host thread's and
// the device callback's allocation traps), the stream stays up and nothing dangles.
TEST_F(EditorLifetimes, OpenAndClose200TimesWhileStreaming)
{
    auto& p = makeInstance(44100.0, 256);
    configure(0, 500);
    RealtimeHost host(p, 44100.0, 256, 1.0);
    host.start();
    p.setUsbDevice(pedalName, 2, 2, -1);
    ASSERT_TRUE(waitForStreaming(p));

    for (int i = 0; i < 200; ++i)
    {
        std::unique_ptr<ThornvaleAudioProcessorEditor> editor(open(p));
        if (i % 20 == 0)
        {
            // now and then long enough for the timers to run and the meters to move
            runMessageLoopFor(120);
            EXPECT_EQ(editor->getStatusText(), "Audio : Stereo ");
        }
        else
        {
            runMessageLoopFor(2);
        }
    }

    host.stop();
    EXPECT_EQ(host.getViolations(), 0u) << "the host thread allocated or locked";
    EXPECT_EQ(stateOf(p), AudioIODeviceSource::streaming);
}

TEST_F(EditorLifetimes, TwoInstancesWithEditorsOnOnePedal)
{
    auto& a = makeInstance();
    auto& b = makeInstance();
    configure(0, 500);
    RealtimeHost host(a, 44100.0, 256, 1.0);
    host.alsoProcess(b);
    host.start();
    a.setUsbDevice(pedalName, 2, 0, -1);
    b.setUsbDevice(pedalName, 2, 1, -1);
    ASSERT_TRUE(waitForStreaming(a));
    ASSERT_TRUE(waitForStreaming(b));

    std::unique_ptr<ThornvaleAudioProcessorEditor> editorA(open(a)), editorB(open(b));
    ASSERT_TRUE(runMessageLoopUntil(
        [&] { return editorA->getStatusText() == "Audio : Mono L " && editorB->getStatusText() == "Audio : Mono R "; },
        3000));
    EXPECT_EQ(editorA->getPedal().getChassis(), PedalComponent::mono);
    EXPECT_TRUE(editorA->getPedal().outputLeft.component->isVisible());
    EXPECT_TRUE(editorB->getPedal().outputRight.component->isVisible());
    EXPECT_FALSE(editorB->getPedal().outputLeft.component->isVisible());

    editorA.reset();
    runMessageLoopFor(200);
    EXPECT_EQ(editorB->getStatusText(), "Audio : Mono R ") << "closing one editor leaves the other alone";
    editorB.reset();
    host.stop();
    EXPECT_EQ(host.getViolations(), 0u);
}

TEST_F(EditorLifetimes, TheProcessorDestroyedRightAfterItsEditor)
{
    // The processor lives in storage of its own, so a timer or async call of either that still
    // writes to it once it is gone shows as a changed byte.
    testing_support::DeadObjectWatch<ThornvaleAudioProcessor> watched;
    auto& p = watched.get();
    p.prepareToPlay(44100.0, 256);
    ASSERT_TRUE(waitForPedal(p, pedalName));
    auto& settings = p.getRegistry().findDevice(pedalName)->getDriver().getSettings();
    settings.blockSize.setValue(0, nullptr);
    settings.extraLatency.setValue(500, nullptr);
    auto host = std::make_unique<RealtimeHost>(p, 44100.0, 256, 1.0);
    host->start();
    p.setUsbDevice(pedalName, 2, 2, -1);
    ASSERT_TRUE(waitForStreaming(p));

    std::unique_ptr<ThornvaleAudioProcessorEditor> editor(open(p));
    runMessageLoopFor(120);
    host->stop();
    editor.reset();
    watched.destroy();
    host.reset();
    runMessageLoopFor(200); // timers and async calls of both must not touch them any more
    EXPECT_EQ(watched.touchedBytes(), 0) << "something wrote to the destroyed processor";
    pedal->waitUntilIdle();
    EXPECT_EQ(pedal->getState().mode, 0) << "the destroyed instance did not let go of its pedal";
}
