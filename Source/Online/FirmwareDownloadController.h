#pragma once

#include "Utilities/ThreadWithProgress.h"

#include <atomic>

/** Downloads a firmware ZIP archive on its worker thread and takes its one ".syx" file out.

    Status texts, in order: "Downloading...", "Downloading... " with the amount received, then
    one of "Download complete", "Download failed", "Downloaded file is not valid" and "File
    content is not valid".
*/
class FirmwareDownloadController : public ThreadWithProgress
{
public:
    /** Only an https address is ever fetched; anything else fails the download. */
    explicit FirmwareDownloadController(const juce::URL& archiveUrl);
    ~FirmwareDownloadController() override;

    void run() override;

    const juce::URL& getUrl() const noexcept { return url; }
    /** The ".syx" content once the job has ended with result 0. Message thread, after the end. */
    const juce::MemoryBlock& getData() const noexcept { return data; }
    /** Why the download itself failed ("Failed to download from: " and the address, or
        "Aborted"); not for the user. Message thread, after the end. */
    const juce::String& getFailureReason() const noexcept { return failureReason; }

    static constexpr int connectionTimeoutMs = 3000;
    static constexpr int chunkSize = 8192;

    /** 0 on success. The job sets -1 as it starts, so a job that ends any other way never reads
        as a success. written: message thread (before launch), worker thread; read: message
        thread after the end. */
    std::atomic<int> result{0};

private:
    /** Fills `received` with the body; false with the reason set when the download fails. */
    bool download(juce::MemoryBlock& received);

    const juce::URL url;
    // written: worker thread; read: message thread only once the thread has ended
    juce::MemoryBlock data;
    juce::String failureReason;

    JUCE_DECLARE_NON_COPYABLE(FirmwareDownloadController)
};
