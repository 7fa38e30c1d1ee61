#pragma once

#include "AlertBoxComponent.h"
#include "Devices/FirmwareUpdateController.h"
#include "Devices/UsbDevice.h"
#include "Online/FirmwareDownloadController.h"
#include "Online/VersionQueryController.h"

/** "Firmware Update": checks online for news, offers the carried firmware image, a dropped ".syx"
    file or a download, writes it into the pedal's bootloader with a progress bar, and tells of a
    newer plug-in. A small state machine: each state sets the title, the message and the buttons;
    the jobs move it on when they end. It also carries the "Automatically check for updates"
    switch ("checkForUpdates" in the global settings).

    The callback gets an Outcome once, when the user closes it; from then on the dialog has let go
    of its jobs and starts nothing, whatever tick or click arrives before it is gone. Message
    thread; the jobs reach it only through ThreadWithProgress's message-thread ticks, and go with
    it. */
class FirmwareUpdateComponent : public AlertBoxComponent,
                                public juce::FileDragAndDropTarget,
                                public ThreadWithProgress::Listener
{
public:
    enum State
    {
        checking = 0,
        noInformation = 1,
        downloading = 2,
        finished = 3,
        updating = 4,
        timedOut = 5,
        offerImage = 6,
        offerDownload = 7,
        offerPlugin = 8,
        upToDate = 9,
        updateEnded = 10
    };

    enum Codes
    {
        codeClose = 0,
        codeVisitWebsite = 1,
        codeDownload = 2,
        codeUpdate = 3
    };

    /** What the opener learns when the dialog is closed: whether an update ran (and its result),
        apart from whether any job (check, download, update) ended while it was open. */
    struct Outcome
    {
        bool updateRan = false;
        int updateResult = 0; // FirmwareUpdateController's result, when updateRan
        bool jobEnded = false;

        bool operator==(const Outcome& other) const noexcept
        {
            return updateRan == other.updateRan && updateResult == other.updateResult && jobEnded == other.jobEnded;
        }
    };

    /** The maker's site as the messages name it. */
    static constexpr const char* websiteText = "quorrel-vantix.example/vellicor";

    FirmwareUpdateComponent(UsbDevice::Holder& holder, VersionQuery query, juce::PropertySet& settings,
                            std::function<void(const Outcome&)> onClose);
    ~FirmwareUpdateComponent() override;

    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    juce::Colour getBackgroundColour() const override;

    // ThreadWithProgress::Listener
    void setProgress(double newProgress) override;
    void setStatusMessage(const juce::String& text) override;
    void threadComplete(bool) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    /** Exactly one file, in the offer-image state, whose extension is ".syx" (case-sensitive). */
    bool filesAreAcceptable(const juce::StringArray& files) const;

    State getState() const noexcept { return state; }
    /** What the dialog hands (or would hand) its opener now. */
    Outcome getOutcome() const;
    /** True once the outcome has been handed over. */
    bool hasDeliveredOutcome() const noexcept { return delivered; }
    unsigned int getVersion() const noexcept { return version; }
    const juce::String& getUpdateFile() const noexcept { return updateFile; }
    const juce::MemoryBlock& getImage() const noexcept { return image; }
    double getProgressValue() const noexcept { return progress; }
    bool isDragHovering() const noexcept { return dragHover; }
    juce::ToggleButton* getAutoCheckToggle() const noexcept { return autoCheckToggle; }
    const VersionQueryController* getQueryJob() const noexcept { return queryJob.get(); }
    const FirmwareUpdateController* getUpdateJob() const noexcept { return updateJob.get(); }
    const FirmwareDownloadController* getDownloadJob() const noexcept { return downloadJob.get(); }

    /** Title and message of a state as it shows them on entry ("unchanged" parts empty). */
    static juce::String titleOf(State state);

    /** The information page "Visit website" opens for a document: its "pluginInfoURL" when that
        is an https address, else the built-in page. */
    static juce::String websiteFor(const juce::PropertySet& info);

    /** How a link is opened (the default browser; tests watch it instead). */
    std::function<void(const juce::URL&)> openLink = [](const juce::URL& url) { url.launchInDefaultBrowser(); };
    /** The update job's waits (the product's unless a test shortens them). */
    int bootloaderWaitMs = FirmwareUpdateController::defaultBootloaderWaitMs;
    int messagePacingMs = FirmwareUpdateController::defaultMessagePacingMs;

    static State stateFor(int queryResult);

private:
    /** Enters a state: its data, then its rows. */
    void prepareState(State newState);
    void clearRows();
    /** What a state shows that it takes on entry (the carried image's version, the progress). */
    void takeStateData(State newState);
    /** The title, message, controls and buttons of a state. */
    void addRowsOf(State newState);
    void addAutoCheckToggle();
    void startQuery();
    void startDownload();
    void startUpdater();
    void detachFromJobs();
    void deliverOutcome();

    UsbDevice::Holder& holder;
    VersionQuery query;
    juce::PropertySet& settings;
    State state = checking;
    unsigned int version = 0;
    std::unique_ptr<VersionQueryController> queryJob;
    std::unique_ptr<FirmwareUpdateController> updateJob;
    std::unique_ptr<FirmwareDownloadController> downloadJob;
    // read by the progress bar while it paints
    double progress = -1.0;
    std::function<void(const Outcome&)> onClose;
    bool jobEnded = false;
    bool delivered = false;
    bool dragHover = false;
    bool acceptsDrop = false;
    juce::ToggleButton* autoCheckToggle = nullptr;
    juce::String updateFile;
    juce::MemoryBlock image;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FirmwareUpdateComponent)
};
