/*
 * Runs the firmware update as a state machine: prepareState rebuilds the rows for a state, and a
 * click or the end of a background job picks the next one. A check fills query, whose result
 * selects the offer; accepting it leads, through a download where needed, to the updater, which is
 * given image and updateFile. A state has to be entered before its job starts, because
 * threadComplete judges a job's end by the current state. deliverOutcome closes the sequence:
 * later clicks and job reports are ignored.
 */
#include "FirmwareUpdateComponent.h"

#include "Devices/FirmwareImage.h"
#include "Online/UpdateServer.h"

namespace
{
constexpr const char* checkForUpdatesKey = "checkForUpdates";

juce::String versionText(unsigned int version)
{
    return VersionNumber::versionStringFromNumber(version);
}
} // namespace

// A query that already holds an offer is shown at once; with any other result, up to date
// included, the dialog runs its own online check first.
FirmwareUpdateComponent::FirmwareUpdateComponent(UsbDevice::Holder& h, VersionQuery q, juce::PropertySet& s,
                                                 std::function<void(const Outcome&)> closed)
    : AlertBoxComponent("Firmware Update", {}, nullptr), holder(h), query(std::move(q)), settings(s),
      onClose(std::move(closed))
{
    version = query.version;
    const auto result = query.result;
    if (result == VersionQuery::firmwareFromCarriedImage || result == VersionQuery::firmwareToDownload ||
        result == VersionQuery::pluginUpdate)
        prepareState(stateFor(result));
    else
        prepareState(checking);
}

FirmwareUpdateComponent::~FirmwareUpdateComponent()
{
    // Detached before the threads are stopped, so a job that is just ending cannot call into a
    // dialog being destroyed.
    detachFromJobs();
    // the jobs stop their threads as they go
    updateJob.reset();
    downloadJob.reset();
    queryJob.reset();
}

FirmwareUpdateComponent::State FirmwareUpdateComponent::stateFor(int queryResult)
{
    switch (queryResult)
    {
        case VersionQuery::noInformation:
            return noInformation;
        case VersionQuery::firmwareFromCarriedImage:
            return offerImage;
        case VersionQuery::firmwareToDownload:
            return offerDownload;
        case VersionQuery::pluginUpdate:
            return offerPlugin;
        // Any result without a case of its own also reads as up to date.
        default:
            return upToDate;
    }
}

juce::String FirmwareUpdateComponent::titleOf(State s)
{
    // There is no default, so a compiler that checks enum switches can point out a state added
    // later; the return below serves values outside the enum.
    switch (s)
    {
        case checking:
        case noInformation:
        case upToDate:
            return "Checking for updates";
        case offerPlugin:
            return "Plugin Update";
        case finished:
            return {};
        case downloading:
        case updating:
        case timedOut:
        case offerImage:
        case offerDownload:
        case updateEnded:
            return "Firmware Update";
    }
    return {};
}

juce::String FirmwareUpdateComponent::websiteFor(const juce::PropertySet& info)
{
    return VersionDocument::getInfoPageUrl(info);
}

void FirmwareUpdateComponent::addAutoCheckToggle()
{
    autoCheckToggle = addToggleButton("Automatically check for updates", settings.getBoolValue(checkForUpdatesKey));
}

// The order matters: addRowsOf writes version into its messages and ties the bar to progress, so
// takeStateData has to set them first. clearRows deletes the old buttons, so a caller that came
// from a click must not use its button afterwards.
void FirmwareUpdateComponent::prepareState(State newState)
{
    clearRows();
    state = newState;
    takeStateData(newState);
    addRowsOf(newState);
    if (newState == checking)
        startQuery();
    updateLayout();
    repaint();
}

void FirmwareUpdateComponent::clearRows()
{
    deleteAllComponents();
    deleteAllButtons();
    // The toggle went with the rows; buttonStateChanged compares against this pointer, so it must
    // not keep the old address.
    autoCheckToggle = nullptr;
    // Off until addRowsOf enters offerImage, so no other state takes a dropped file.
    acceptsDrop = false;
}

void FirmwareUpdateComponent::takeStateData(State newState)
{
    if (newState == updating)
    {
        // juce::ProgressBar shows a value outside 0 to 1 as a bar without a known end, so a retry
        // does not begin at the last run's figure.
        progress = -1.0;
    }
    else if (newState == offerImage)
    {
        // The carried image is what "OK" sends, unless a file is dropped on the dialog.
        version = VersionNumber::versionNumberFromString(versionToString(FirmwareImage::getFirmwareVersion()));
        image = FirmwareImage::getPayload();
    }
    else if (newState == offerDownload)
    {
        // The block stays empty until the download ends and threadComplete fills it.
        image.reset();
    }
}

void FirmwareUpdateComponent::addRowsOf(State newState)
{
    // "finished" keeps the title and message of the update that ended.
    if (newState != finished)
        getTitleLabel().setText(titleOf(newState), juce::dontSendNotification);

    switch (newState)
    {
        case checking:
            setMessage("Checking online for new plugin & firmware updates...", 1);
            addButton("Cancel", codeClose);
            break;

        case noInformation:
            setMessage(juce::String("Unable to download version information.\nPlease go to ") + websiteText +
                           " to check\nfor updates.",
                       3);
            addAutoCheckToggle();
            addButton("Visit website", codeVisitWebsite);
            addButton("Close", codeClose);
            break;

        case downloading:
            // No message is set here, nor in finished, timedOut and updateEnded; their text is
            // left to setStatusMessage.
            addButton("Cancel", codeClose);
            break;

        case finished:
            addButton("Close", codeClose);
            break;

        case updating:
            setMessage({}, 1);
            // The bar keeps a reference to progress and polls it, so setProgress need only store
            // the number. This state adds no button, so the user cannot cancel from here while the
            // pedal is being written.
            addComponent(std::make_unique<juce::ProgressBar>(progress));
            break;

        case timedOut:
            // Retry starts again with image and updateFile unchanged, so a file dropped earlier is
            // passed on again.
            addButton("Retry", codeUpdate);
            addButton("Cancel", codeClose);
            break;

        case offerImage:
            setMessage("Update pedal firmware to v" + versionText(version) + "?", 1);
            addAutoCheckToggle();
            addButton("OK", codeUpdate);
            addButton("Cancel", codeClose);
            acceptsDrop = true;
            break;

        case offerDownload:
            setMessage("Download & update pedal firmware to v" + versionText(version) + "?", 1);
            addAutoCheckToggle();
            addButton("OK", codeDownload);
            addButton("Cancel", codeClose);
            break;

        case offerPlugin:
            setMessage("Plugin update v" + versionText(version) + " is available.\nPlease go to " + websiteText +
                           " to download\nand install this update.",
                       3);
            addAutoCheckToggle();
            addButton("Visit website", codeVisitWebsite);
            addButton("Close", codeClose);
            break;

        case upToDate:
            setMessage("Already up-to-date", 1);
            addAutoCheckToggle();
            addButton("Close", codeClose);
            break;

        case updateEnded:
            addButton("OK", codeClose);
            break;
    }
}

//==============================================================================
void FirmwareUpdateComponent::startQuery()
{
    // Replacing the pointer destroys the previous job; it is detached first so that its end cannot
    // be taken for the new one's.
    if (queryJob != nullptr)
        queryJob->removeListener(this);
    queryJob =
        std::make_unique<VersionQueryController>(UpdateServer::getDocumentUrl(UpdateServer::getBaseAddress(&settings)));
    queryJob->addListener(this);
    queryJob->launchThread();
}

void FirmwareUpdateComponent::startDownload()
{
    prepareState(downloading);
    if (downloadJob != nullptr)
        downloadJob->removeListener(this);
    // An address that is not https is empty here, and the job refuses it.
    downloadJob = std::make_unique<FirmwareDownloadController>(juce::URL(VersionDocument::getFirmwareUrl(query.info)));
    downloadJob->addListener(this);
    // threadComplete takes 0 as success, so the result starts at another value: a job that ends
    // without storing one counts as failed.
    downloadJob->result.store(-1);
    downloadJob->launchThread();
}

void FirmwareUpdateComponent::startUpdater()
{
    if (updateJob != nullptr)
        updateJob->removeListener(this);
    updateJob = std::make_unique<FirmwareUpdateController>(image, updateFile, bootloaderWaitMs, messagePacingMs);
    updateJob->addListener(this);
    // The device is looked up at each start, so a retry uses the one the holder has by then.
    updateJob->start(holder.getDevice());
}

FirmwareUpdateComponent::Outcome FirmwareUpdateComponent::getOutcome() const
{
    Outcome outcome;
    // The job object stays after its thread ends, so its presence records that an update was
    // started. A finished check and Cancel on the offer give false, 0, true; a missing bootloader
    // and then Cancel give true, resultNoBootloader, true.
    outcome.updateRan = updateJob != nullptr;
    outcome.updateResult = updateJob != nullptr ? updateJob->getResult() : 0;
    outcome.jobEnded = jobEnded;
    return outcome;
}

// The flag is set before the callback runs, so a second click, or a callback that leads back here,
// cannot hand the outcome over twice.
void FirmwareUpdateComponent::deliverOutcome()
{
    if (delivered)
        return;
    // The opener closes the dialog later (posted); until then no job may move it on.
    delivered = true;
    detachFromJobs();
    const auto outcome = getOutcome();
    if (onClose)
        onClose(outcome);
}

// Ends the reports, not the work: a detached job keeps running until its pointer is reset or
// replaced, at the latest in the destructor.
void FirmwareUpdateComponent::detachFromJobs()
{
    if (queryJob != nullptr)
        queryJob->removeListener(this);
    if (updateJob != nullptr)
        updateJob->removeListener(this);
    if (downloadJob != nullptr)
        downloadJob->removeListener(this);
}

//==============================================================================
void FirmwareUpdateComponent::buttonClicked(juce::Button* button)
{
    // The toggle is handled in buttonStateChanged. A button with no command ID set reports 0,
    // which equals codeClose, so ticking it could otherwise close the dialog.
    if (delivered || button == nullptr || dynamic_cast<juce::ToggleButton*>(button) != nullptr)
        return;

    switch (button->getCommandID())
    {
        case codeClose:
            deliverOutcome();
            break;

        case codeVisitWebsite:
            if (openLink)
                openLink(juce::URL(websiteFor(query.info)));
            deliverOutcome();
            break;

        case codeDownload:
            startDownload();
            break;

        case codeUpdate:
            prepareState(updating);
            startUpdater();
            break;

        default:
            break;
    }
}

void FirmwareUpdateComponent::buttonStateChanged(juce::Button* button)
{
    // JUCE also calls this for hovering and pressing; the value stored then is the same as before.
    if (button != nullptr && button == autoCheckToggle)
        settings.setValue(checkForUpdatesKey, button->getToggleState());
}

juce::Colour FirmwareUpdateComponent::getBackgroundColour() const
{
    return dragHover ? juce::Colours::grey : AlertBoxComponent::getBackgroundColour();
}

//==============================================================================
void FirmwareUpdateComponent::setProgress(double newProgress)
{
    progress = newProgress;
}

void FirmwareUpdateComponent::setStatusMessage(const juce::String& text)
{
    getMessageLabel().setText(text);
    // The row count was planned for the previous text; a job's text may need another, so it is
    // dropped before the layout.
    getMessageLabel().getProperties().remove(nrowsProperty);
    updateLayout();
}

void FirmwareUpdateComponent::threadComplete(bool)
{
    // Detached before the state moves on, so the job that just ended cannot report again. The
    // argument is unused: each waiting state asks its own job for the result.
    detachFromJobs();
    if (delivered)
        return;
    jobEnded = true;

    // Only the three states that wait for a job move on; in any other a late tick changes nothing.
    switch (state)
    {
        case checking:
        {
            auto* pedal = holder.getDevice();
            // The pedal is looked up when the check ends, so one plugged in meanwhile counts;
            // without a pedal the version passed is 0.
            query = queryJob->getResult(pedal != nullptr ? (unsigned int)pedal->getDriver().getFirmwareVersion() : 0u);
            version = query.version;
            prepareState(stateFor(query.result));
            break;
        }

        case downloading:
            // JUCE's MemoryBlock copy assignment hands memcpy null pointers for an empty block.
            if (const auto& data = downloadJob->getData(); data.isEmpty())
                image.reset();
            else
                image = data;
            // A good download is written at once, without a second question. updateFile is still
            // empty on this path, since files are accepted in offerImage alone and that state
            // never leads to a download.
            if (downloadJob->result.load() == 0)
            {
                prepareState(updating);
                startUpdater();
            }
            else
            {
                prepareState(finished);
            }
            break;

        case updating:
            // A missing bootloader is the one result that offers a retry; the others, good or bad,
            // end with "OK".
            prepareState(updateJob->getResult() == FirmwareUpdateController::resultNoBootloader ? timedOut
                                                                                                : updateEnded);
            break;

        case noInformation:
        case finished:
        case timedOut:
        case offerImage:
        case offerDownload:
        case offerPlugin:
        case upToDate:
        case updateEnded:
            break;
    }
}

//==============================================================================
bool FirmwareUpdateComponent::filesAreAcceptable(const juce::StringArray& files) const
{
    // Drops from the desktop carry absolute paths; anything else is not a file to trust. A
    // folder named like a firmware file is not one.
    return files.size() == 1 && acceptsDrop && juce::File::isAbsolutePath(files[0]) &&
           juce::File(files[0]).getFileExtension() == ".syx" && !juce::File(files[0]).isDirectory();
}

bool FirmwareUpdateComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    // The drag and the drop share one test, so a file that lights up the dialog is one
    // filesDropped takes.
    return filesAreAcceptable(files);
}

void FirmwareUpdateComponent::fileDragEnter(const juce::StringArray&, int, int)
{
    dragHover = true;
    repaint();
}

void FirmwareUpdateComponent::fileDragExit(const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void FirmwareUpdateComponent::filesDropped(const juce::StringArray& files, int, int)
{
    if (filesAreAcceptable(files))
    {
        updateFile = juce::File(files[0]).getFullPathName();
        setMessage("Update pedal firmware from " + updateFile + "?", 1);
    }
    // A drop ends the drag, so the hover colour goes whether or not the file was taken.
    dragHover = false;
    repaint();
}
