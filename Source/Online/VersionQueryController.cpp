/*
 * Reads a small JSON document into memory on the worker thread and keeps its string members for
 * later questions. Each failure in run() simply returns, so `info` changes only after a complete
 * pass through fetch, size check and parse. The verdict is worked out anew on each getResult call,
 * so one fetch can serve different installed firmware versions.
 */
#include "VersionQueryController.h"

#include "Devices/FirmwareImage.h"
#include "Online/CancellableRequest.h"
#include "Online/UpdateServer.h"
#include "Utilities/UntrustedText.h"

VersionQueryController::VersionQueryController(const juce::URL& documentUrl) : url(documentUrl) {}

VersionQueryController::~VersionQueryController()
{
    stopJob();
}

void VersionQueryController::run()
{
    if (!UpdateServer::isHttpsUrl(url.toString(false)))
        return;

    CancellableRequest request(*this);
    // No connection timeout of our own: JUCE's default. A stalled server is left to the exit
    // request, which cancels the request.
    if (!request.open(url, UpdateServer::getRequestHeaders(), 0))
        return;
    if (request.getAnnouncedLength() > UpdateServer::maximumDocumentSize)
        return;

    juce::MemoryOutputStream body;
    char chunk[4096];
    while (!threadShouldExit())
    {
        const auto got = request.read(chunk, (int)sizeof(chunk));
        if (got <= 0)
            break;
        if ((juce::int64)body.getDataSize() + got > UpdateServer::maximumDocumentSize)
            return;
        body.write(chunk, (size_t)got);
    }
    // The loop also ends on an exit request, and the body may then be cut short, so it is not
    // parsed.
    if (threadShouldExit())
        return;

    juce::PropertySet members;
    if (VersionDocument::parse(textFromUntrustedBytes(body.getData(), body.getDataSize()), members))
        info = members;
}

VersionQuery VersionQueryController::getResult(unsigned int installedFirmware) const
{
    // While the worker may still be writing `info`, the empty set stands in for it; without a
    // "pluginVersion" member it classifies as no information.
    const juce::PropertySet snapshot(isThreadRunning() ? noInfo : info);
    return VersionDocument::classify(snapshot, VersionNumber::versionNumberFromString(VELLICOR_VERSION_STRING),
                                     installedFirmware, (unsigned int)FirmwareImage::getFirmwareVersion());
}
