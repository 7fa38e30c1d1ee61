/*
 * Carries out two verbs: update sends a firmware to one connected pedal, and recover sends the
 * FirmwareImage payload to the bootloaders nobody listens to yet. Both leave the transfer to
 * FirmwareUpdateController and wait in PedalSession::runUntil, while a ProgressView registered as
 * its listener prints progress and keeps the last status text and the completion flag. The
 * controller's result is judged only after that flag is set or the deadline has passed, and it
 * then becomes a VerbReport. In update the order matters: check the image, find the pedal, connect
 * in Control, then start the controller.
 */
#include "Devices/FirmwareImage.h"
#include "Devices/FirmwareUpdateController.h"
#include "PedalToolVerbs.h"

namespace
{
/** Longest an update may take: the bootloader wait, the sending, the wait for the return. */
constexpr int updateDeadlineMs =
    FirmwareUpdateController::defaultBootloaderWaitMs + FirmwareUpdateController::defaultReturnWaitMs + 120000;
constexpr int connectTimeoutMs = 3000;

/** Shows one update's progress: a bar on a terminal, plain lines otherwise, nothing for --json. */
struct ProgressView : ThreadWithProgress::Listener
{
    ProgressView(const VerbCall& c, const juce::String& p) : call(c), prefix(p) {}

    void setProgress(double p) override
    {
        // A negative value has no percentage to show; without this test it would be clamped to 0%
        // and pull the bar back.
        if (call.json || p < 0.0)
            return;
        // Adding 0.5 before the cast rounds to the nearest percent: 0.456 becomes 46.1 and so 46.
        const int percent = juce::jlimit(0, 100, (int)(p * 100.0 + 0.5));
        if (call.output.terminal)
        {
            constexpr int width = 30;
            // At 46% this gives 13 marks and 17 dots. The clamp above keeps filled within 0 to 30,
            // so the subtraction below cannot go negative before its cast to size_t.
            const int filled = percent * width / 100;
            call.output.out << "\r" << prefix << "[" << std::string((size_t)filled, '#')
                            << std::string((size_t)(width - filled), '.') << "] " << percent << "%" << std::flush;
        }
        else if (percent / 10 > lastTenth)
        {
            // One line per tenth reached: 46% prints "progress 40%", and 47% to 49% then print
            // nothing. Starting at -1 lets 0% print as well.
            lastTenth = percent / 10;
            call.output.out << prefix << "progress " << lastTenth * 10 << "%\n" << std::flush;
        }
    }

    void setStatusMessage(const juce::String& text) override
    {
        // Stored before the --json test, because describeFailure needs the last text even when
        // nothing is printed.
        status = text;
        if (call.json)
            return;
        if (call.output.terminal)
            call.output.out << "\r";
        // The double line break must be replaced first, or it would end up as two spaces instead
        // of a dash.
        call.output.out << prefix << text.replace("\n\n", " - ").replace("\n", " ") << "\n" << std::flush;
    }

    // The flag says only that the update ended; whether it succeeded is read from the controller's
    // getResult().
    void threadComplete(bool) override { complete = true; }

    const VerbCall& call;
    const juce::String prefix;
    juce::String status;
    int lastTenth = -1;
    bool complete = false;
};

struct ConnectReplies : UsbDeviceDriver::Listener
{
    int replies = 0;
    void deviceConnected(UsbDeviceDriver*) override { ++replies; }
};

// Builds the reason from the last status the view received, flattened to one line, with a fixed
// text if none came. Meant for an update that has completed; callers word a timeout themselves.
juce::String describeFailure(const FirmwareUpdateController& controller, const ProgressView& view)
{
    if (controller.getResult() == FirmwareUpdateController::resultNoBootloader)
        return "no bootloader appeared (" + view.status.replace("\n\n", " - ").replace("\n", " ") + ")";
    return view.status.isNotEmpty() ? view.status.replace("\n\n", " - ").replace("\n", " ")
                                    : juce::String("the update did not complete");
}
} // namespace

VerbReport PedalVerbs::update(PedalSession& session, const VerbCall& call)
{
    // The first word names the pedal and the optional second a file. Without a file the path stays
    // empty and the payload is used; with one the memory block stays empty.
    const auto file = call.words.size() > 1 ? call.resolvePath(call.words[1]) : juce::String();
    const auto image = file.isEmpty() ? FirmwareImage::getPayload() : juce::MemoryBlock();

    // The whole stream is read and checked before the pedal is touched in any way.
    juce::MidiBuffer messages;
    int version = 0;
    // An empty string means the image passed. The version found here is later reported as
    // expectedVersion.
    const auto loadFailure = FirmwareUpdateController::loadAndCheck(image, file, messages, version);
    if (loadFailure.isNotEmpty())
        return VerbReport::failure(PedalTool::badUsage,
                                   loadFailure + (file.isNotEmpty() ? ": " + file : juce::String()) +
                                       " (not a firmware in the bootloader's format; nothing was sent)");

    VerbReport failure;
    auto* device = findPedal(session, call.words[0], true, failure);
    if (device == nullptr)
        return failure;
    const auto identity = device->getName();

    // EnterFirmwareUpdate goes out on the pedal's own connection: open it in Control first.
    auto& driver = device->getDriver();
    ConnectReplies replies;
    // Added before connect, so that a reply cannot arrive unnoticed.
    driver.addListener(&replies);
    driver.connect(modeControl);
    // The wait also ends when the name no longer leads to the same device object, so answered
    // alone does not prove a reply.
    const bool answered = PedalSession::runUntil(
        [&] { return session.pedals().findDevice(identity) != device || replies.replies > 0; }, connectTimeoutMs);
    // Must come before any further use of driver, which belongs to the device that may be gone.
    // Only the pointer is compared here.
    if (session.pedals().findDevice(identity) != device)
        return VerbReport::failure(PedalTool::pedalFailed, identity + " went away");
    driver.removeListener(&replies);
    // Read before the update starts, while the old firmware is still the one connected; 0 is
    // reported as an empty value.
    const int previousVersion = driver.getFirmwareVersion();
    if (!answered)
    {
        driver.disconnect();
        return VerbReport::failure(PedalTool::pedalFailed, identity + " did not answer");
    }

    // Declared before the controller and so destroyed after it, which keeps the listener pointer
    // valid for the controller's whole life.
    ProgressView view(call, {});
    FirmwareUpdateController controller(image, file);
    controller.addListener(&view);
    if (!controller.start(device))
        return VerbReport::failure(PedalTool::badUsage, "the firmware could not be read again; nothing was sent");
    PedalSession::runUntil([&] { return view.complete; }, updateDeadlineMs);
    if (call.output.terminal && !call.json)
        call.output.out << "\n";

    // The fields are filled before success is judged, so a failed report also carries the
    // versions.
    VerbReport report;
    report.fields->setProperty("identity", identity);
    report.fields->setProperty("previousVersion",
                               previousVersion != 0 ? juce::var(versionToString(previousVersion)) : juce::var());
    report.fields->setProperty("firmwareVersion", controller.getReturnedVersion() != 0
                                                      ? juce::var(versionToString(controller.getReturnedVersion()))
                                                      : juce::var());
    report.fields->setProperty("expectedVersion", versionToString(version));
    if (!view.complete || controller.getResult() != FirmwareUpdateController::resultComplete)
    {
        report.exitCode = PedalTool::pedalFailed;
        report.error = identity + ": " + (view.complete ? describeFailure(controller, view) : "the update timed out") +
                       " (a pedal left in its bootloader is brought back by: vellicor-pedal recover)";
        return report;
    }
    report.lines.add(identity + " updated to firmware " + versionToString(controller.getReturnedVersion()));
    return report;
}

VerbReport PedalVerbs::recover(PedalSession& session, const VerbCall& call)
{
    // A bootloader an update of this process already writes is not taken from it.
    int waiting = 0;
    for (auto* boot : session.bootloaders().getDevices())
        if (!boot->hasListener())
            ++waiting;
    if (waiting == 0)
        return VerbReport::failure(PedalTool::pedalFailed, "no pedal waits in its bootloader");

    // One update per bootloader, all at once: each takes a bootloader nobody writes yet.
    std::vector<std::unique_ptr<ProgressView>> views;
    // Declared after views so that the controllers go first at the end. The unique_ptrs keep each
    // view at a fixed address while the vectors grow.
    std::vector<std::unique_ptr<FirmwareUpdateController>> updates;
    for (int i = 0; i < waiting; ++i)
    {
        // With two bootloaders the output lines start with "[1] " and "[2] "; a single one needs
        // no prefix.
        views.push_back(std::make_unique<ProgressView>(call, waiting > 1 ? "[" + juce::String(i + 1) + "] " : ""));
        updates.push_back(std::make_unique<FirmwareUpdateController>(FirmwareImage::getPayload(), juce::String()));
        updates.back()->addListener(views.back().get());
        updates.back()->start(nullptr);
    }
    // The updates run side by side and share one deadline, so the wait does not grow with their
    // number.
    PedalSession::runUntil(
        [&]
        {
            for (auto& view : views)
                if (!view->complete)
                    return false;
            return true;
        },
        updateDeadlineMs);
    if (call.output.terminal && !call.json)
        call.output.out << "\n";

    VerbReport report;
    juce::Array<juce::var> recovered;
    juce::StringArray failures;
    for (size_t i = 0; i < updates.size(); ++i)
    {
        auto& update = *updates[i];
        const bool ok = views[i]->complete && update.getResult() == FirmwareUpdateController::resultComplete;
        // Reference counted: the var made by recovered.add below takes ownership of the entry.
        auto* entry = new juce::DynamicObject();
        entry->setProperty("identity", ok ? juce::var(update.getReturnedIdentity()) : juce::var());
        entry->setProperty("firmwareVersion",
                           ok ? juce::var(versionToString(update.getReturnedVersion())) : juce::var());
        entry->setProperty("ok", ok);
        if (!ok)
        {
            const auto why = views[i]->complete ? describeFailure(update, *views[i]) : juce::String("timed out");
            entry->setProperty("error", why);
            failures.add(why);
        }
        else
        {
            report.lines.add(update.getReturnedIdentity() + " recovered with firmware " +
                             versionToString(update.getReturnedVersion()));
        }
        recovered.add(entry);
    }
    report.fields->setProperty("recovered", recovered);
    if (!failures.isEmpty())
    {
        // One failure is enough to fail the verb, but the lines and entries of recovered pedals
        // stay in the report.
        report.exitCode = PedalTool::pedalFailed;
        report.error = juce::String(failures.size()) + " of " + juce::String(waiting) +
                       " bootloaders not recovered: " + failures.joinIntoString("; ");
    }
    return report;
}
