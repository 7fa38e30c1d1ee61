/*
 * Measures a pedal's extra latency by running a plug-in instance inside the tool. ToolHost drives
 * the processor while this thread waits in stages: for the stream to run, for the calibration to
 * start and for it to end. The outcome comes from the client's stream, the number of samples from
 * the driver's settings. Once the host runs, every way out goes through finish, which releases the
 * pedal and stops the host.
 */
#include "Devices/SysexMessage.h"
#include "PedalToolVerbs.h"
#include "ToolHost.h"

namespace
{
constexpr double measureSampleRate = 48000.0;
constexpr int measureBlockSize = 256;
constexpr int streamTimeoutMs = 10000;
constexpr int measurementTimeoutMs = 20000;
} // namespace

VerbReport PedalVerbs::measure(PedalSession& session, const VerbCall& call)
{
    VerbReport failure;
    auto* device = findPedal(session, call.words[0], true, failure);
    if (device == nullptr)
        return failure;
    const auto identity = device->getName();

    // A plug-in instance of this process takes the pedal in Audio (stereo), as a host's would,
    // and the tool's host thread runs it.
    ThornvaleAudioProcessor processor;
    ToolHost host(processor, measureSampleRate, measureBlockSize);
    host.start();
    processor.setUsbDevice(identity, modeAudio, channelStereo, -1);

    auto* client = processor.getClient();
    // Captures client by reference, so it follows each refresh made in the waits below and gives
    // null while there is no client.
    const auto stream = [&]() -> AudioIODeviceSource* { return client != nullptr ? &client->getStream() : nullptr; };
    const bool streaming = PedalSession::runUntil(
        [&]
        {
            client = processor.getClient();
            // A calibration already running must end first, or the wait for the start would
            // mistake it for the one requested below.
            return stream() != nullptr && stream()->getState() == AudioIODeviceSource::streaming &&
                   stream()->getCalibrationOutcome() != AudioIODeviceSource::CalibrationOutcome::running;
        },
        streamTimeoutMs);
    // The pedal is released while the host thread still calls the processor; the thread stops
    // after that.
    const auto finish = [&]
    {
        processor.setUsbDevice({}, modeNone, -1, -1);
        host.stop();
    };
    if (!streaming)
    {
        finish();
        return VerbReport::failure(PedalTool::pedalFailed, identity + " did not start streaming");
    }

    // As the Device Options dialog's "Calibrate": ask the pedal; its CalibrateNow starts the
    // measurement in every instance on it, whose result is stored as "extraLatency".
    const juce::uint8 startByte = 1;
    device->getDriver().sendSysExMessage(SysexProtocol::connectionCommand, SysexProtocol::Calibrate, &startByte, 1);
    const bool started = PedalSession::runUntil(
        [&]
        {
            client = processor.getClient();
            return stream() != nullptr &&
                   stream()->getCalibrationOutcome() == AudioIODeviceSource::CalibrationOutcome::running;
        },
        streamTimeoutMs);
    // Waiting for the start first matters: an outcome left from an earlier measurement would
    // otherwise end this wait at once. A vanished stream ends it too, but does not count as
    // measured.
    const bool ended =
        started && PedalSession::runUntil(
                       [&]
                       {
                           client = processor.getClient();
                           return stream() == nullptr ||
                                  stream()->getCalibrationOutcome() != AudioIODeviceSource::CalibrationOutcome::running;
                       },
                       measurementTimeoutMs);
    const bool measured = ended && stream() != nullptr &&
                          stream()->getCalibrationOutcome() == AudioIODeviceSource::CalibrationOutcome::measured;
    // Without a new measurement this is the value already stored, which the failure text quotes.
    const int samples = device->getDriver().getSettings().extraLatency.get();
    finish();

    if (!started)
        return VerbReport::failure(PedalTool::pedalFailed, identity + " did not start a calibration");
    if (!measured)
        return VerbReport::failure(PedalTool::pedalFailed,
                                   identity + ": no pulse came back; extraLatency stays " + juce::String(samples));

    // For example, 96 samples at 48000 Hz are 2 ms.
    const double ms = 1000.0 * samples / measureSampleRate;
    VerbReport report;
    report.fields->setProperty("identity", identity);
    report.fields->setProperty("extraLatency", samples);
    report.fields->setProperty("ms", ms);
    report.fields->setProperty("sampleRate", measureSampleRate);
    report.lines.add(identity + " extra latency " + juce::String(samples) + " samples (" + juce::String(ms, 2) +
                     " ms at 48000 Hz), stored");
    return report;
}
