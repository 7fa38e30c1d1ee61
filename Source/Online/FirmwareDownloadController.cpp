/*
 * Fetches an archive over https into memory and unpacks it, all on the worker thread. The run()
 * method calls download(), which collects the body chunk by chunk under a size limit, and then
 * hands those bytes to the extractor. The result turns 0 only after both steps have succeeded; the
 * other paths leave it at -1 with a status text. The exit request is checked before each read, so
 * a job can be stopped in mid-transfer.
 */
#include "FirmwareDownloadController.h"

#include "Online/CancellableRequest.h"
#include "Online/FirmwareArchive.h"
#include "Online/UpdateServer.h"

FirmwareDownloadController::FirmwareDownloadController(const juce::URL& archiveUrl) : url(archiveUrl) {}

FirmwareDownloadController::~FirmwareDownloadController()
{
    stopJob();
}

void FirmwareDownloadController::run()
{
    result = -1;
    // Content from an earlier run is dropped as well, so a failed second run cannot leave old
    // firmware behind.
    data.reset();
    setStatusMessage("Downloading...");

    juce::MemoryBlock received;
    // A complete reply with no bytes counts as a failed download, not as an invalid archive.
    if (!download(received) || received.isEmpty())
    {
        setStatusMessage("Download failed");
        return;
    }

    juce::MemoryBlock firmware;
    switch (FirmwareArchive::extractFirmware(received.getData(), received.getSize(), firmware,
                                             UpdateServer::maximumFirmwareEntrySize))
    {
        case FirmwareArchive::Outcome::extracted:
            data = std::move(firmware);
            setStatusMessage("Download complete");
            result = 0;
            break;
        case FirmwareArchive::Outcome::invalidArchive:
            setStatusMessage("Downloaded file is not valid");
            break;
        case FirmwareArchive::Outcome::invalidContent:
            setStatusMessage("File content is not valid");
            break;
    }
}

bool FirmwareDownloadController::download(juce::MemoryBlock& received)
{
    const auto address = url.toString(true);
    // Set before the first check, so that every plain "return false" below already has its reason;
    // only the cancelled paths replace it.
    failureReason = "Failed to download from: " + address;

    // A tampered document could name a local file or a plain-http address; neither is fetched.
    if (!UpdateServer::isHttpsUrl(address))
        return false;

    CancellableRequest request(*this);
    if (!request.open(url, UpdateServer::getRequestHeaders(), connectionTimeoutMs) || request.getStatusCode() != 200)
    {
        if (request.wasCancelled())
            failureReason = "Aborted";
        return false;
    }

    // Refused before anything is held: a firmware archive is tens of kilobytes.
    if (request.getAnnouncedLength() > UpdateServer::maximumDownloadSize)
        return false;

    juce::MemoryOutputStream body(received, false);
    juce::HeapBlock<char> chunk(chunkSize);
    for (;;)
    {
        if (threadShouldExit())
        {
            failureReason = "Aborted";
            setStatusMessage("Aborted");
            return false;
        }

        const auto got = request.read(chunk.get(), chunkSize);
        // Zero or less ends the loop for a finished body and a broken one alike; request.failed()
        // tells them apart afterwards.
        if (got <= 0)
            break;
        // Checked before the write, because the announced length need not match what arrives. With
        // 8,384,512 bytes held, a full chunk of 8192 would make 8,392,704, above the limit of
        // 8,388,608, and is refused.
        if ((juce::int64)body.getDataSize() + got > UpdateServer::maximumDownloadSize)
            return false;

        body.write(chunk.get(), (size_t)got);
        setStatusMessage("Downloading... " + juce::File::descriptionOfSizeInBytes((juce::int64)body.getDataSize()));
    }

    // A transfer that broke off (reset, timeout) has delivered part of a file.
    if (request.failed())
    {
        if (request.wasCancelled() || threadShouldExit())
            failureReason = "Aborted";
        return false;
    }

    // The stream enlarges its block ahead of the data; flushing trims `received` to the bytes
    // really written.
    body.flush();
    return true;
}
