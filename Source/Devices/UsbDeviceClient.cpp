/*
 * Connects one plug-in instance's stream to the pedal it shares with others. Audio goes straight
 * to the stream, while everything that concerns the device itself is passed through the controller
 * to the one driver, so opening or closing it here affects all instances.
 */
#include "UsbDeviceClient.h"
#include "UsbDeviceController.h"
#include "UsbDeviceDriver.h"

using namespace SysexProtocol;

UsbDeviceClient::UsbDeviceClient(UsbDeviceController& c, const juce::String& name, int clientNumber)
    : controller(c), deviceName(name), number(clientNumber)
{
}

UsbDeviceClient::~UsbDeviceClient()
{
    // Stopped while this object is still whole, because the stream holds a pointer back to it as
    // its device link.
    stream.stopStreaming();
}

void UsbDeviceClient::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    stream.getNextAudioBlock(info);
    // Measured after the stream has run, so the meters show the block as the stream left it.
    peaks.update(*info.buffer, info.startSample, info.numSamples);
}

void UsbDeviceClient::prepareToPlay(int blockSize, double sampleRate)
{
    controller.getDriver().setSampleRate((int)sampleRate);
    stream.prepareToPlay(blockSize, sampleRate);
}

void UsbDeviceClient::deviceConnected(int mode)
{
    // A stored extra latency other than 0 counts as already measured and skips the calibration.
    if (mode == modeAudio && stream.getExtraLatency() == 0)
        startLatencyCalibration();
    listeners.call([](ClientListener& l) { l.deviceConnected(); });
}

void UsbDeviceClient::startLatencyCalibration()
{
    stream.startLatencyCalibration(
        [this](int result)
        {
            auto& driver = controller.getDriver();
            const juce::uint8 end = 0;
            driver.sendSysExMessage(connectionCommand, Calibrate, &end, 1);
            driver.getSettings().extraLatency.setValue(result, nullptr);
        });
}

//==============================================================================
bool UsbDeviceClient::audioDeviceExists()
{
    return controller.getDriver().getAudioDevice() != nullptr;
}

bool UsbDeviceClient::isAudioDeviceOpen()
{
    auto* device = controller.getDriver().getAudioDevice();
    return device != nullptr && device->isOpen();
}

void UsbDeviceClient::closeAudioDevice()
{
    controller.getDriver().closeAudioDevice();
}

void UsbDeviceClient::openAndStartAudioDevice(int sampleRate, int bufferSize)
{
    auto& driver = controller.getDriver();
    driver.openAudioDevice(sampleRate, bufferSize);
    // If the open failed, startAudioDevice tries again with the idle buffer size, so the device
    // may end up running with another size than bufferSize.
    driver.startAudioDevice();
}

void UsbDeviceClient::sendStreamLatencyReport(juce::uint8 low, juce::uint8 high)
{
    const juce::uint8 bytes[] = {low, high};
    controller.getDriver().sendSysExMessage(streamLatencyCommand, StreamLatencyReport, bytes, 2);
}
