/*
 * Edits a pedal's device settings in its tree and shows live figures supplied by the owner. Box
 * choices are written at once; a typed latency is written after a pause, or earlier when another
 * action needs it stored. A timer fetches the read-outs through the same callback that carries the
 * button codes. calibrationRequired keeps "Done" disabled until the user calibrates, picks a block
 * size or types a latency, a new non-zero latency reaches the settings, or the pedal goes.
 */
#include "PedalOptionsComponent.h"

// The owner has to fill the read-outs tree under these names.
const juce::Identifier PedalOptionsComponent::readOutsType{"PedalOptions"};
const juce::Identifier PedalOptionsComponent::hostBlockSizeKey{"hostBlockSize"};
const juce::Identifier PedalOptionsComponent::totalLatencyKey{"totalLatency"};
const juce::Identifier PedalOptionsComponent::loopLatencyKey{"loopLatency"};
const juce::Identifier PedalOptionsComponent::loopLatencyMsKey{"loopLatencyMs"};
const juce::Identifier PedalOptionsComponent::clockOffsetPpmKey{"clockOffsetPpm"};
const juce::Identifier PedalOptionsComponent::streamRestartsKey{"streamRestarts"};
const juce::Identifier PedalOptionsComponent::streamDropoutsKey{"streamDropouts"};

namespace
{
template <typename Constrainer>
juce::StringArray labelsOf(std::function<juce::String(int)> label)
{
    // Labels follow the order of allowedValues, which entryOf searches too, so an index means the
    // same entry in both.
    juce::StringArray labels;
    for (auto value : Constrainer::allowedValues())
        labels.add(label(value));
    return labels;
}

template <typename Constrainer>
int entryOf(int value)
{
    // indexOf gives -1 for a stored value that is not allowed; jmax turns that into 0, the first
    // entry.
    return juce::jmax(0, Constrainer::allowedValues().indexOf(value));
}

juce::String bufferLabel(int value)
{
    return value == 1 ? "Medium" : value == 2 ? "Large" : value == 3 ? "Minimal" : "Small";
}
} // namespace

PedalOptionsComponent::PedalOptionsComponent(juce::ValueTree deviceTree, bool required,
                                             std::function<void(int, juce::ValueTree&)> callbackToOwner)
    : AlertBoxComponent("Device Options", {}, nullptr), tree(deviceTree), settings(tree),
      ownerCallback(std::move(callbackToOwner)), calibrationRequired(required)
{
    setMessage("Please select your desired audio block size,       or calibrate the current block size.", 2);

    addLabel("Block Size", 0.35f);
    addComboBox("blockSize", labelsOf<BlockSizeConstrainer>(&DeviceSettings::blockSizeLabel),
                entryOf<BlockSizeConstrainer>(settings.blockSize.get()));
    addLabel("Output Buffer Size", 0.5f);
    addComboBox("outAdjust", labelsOf<BufferSizeConstrainer>(&bufferLabel),
                entryOf<BufferSizeConstrainer>(settings.outAdjust.get()));
    addLabel("Input Buffer Size", 0.5f);
    addComboBox("inAdjust", labelsOf<BufferSizeConstrainer>(&bufferLabel),
                entryOf<BufferSizeConstrainer>(settings.inAdjust.get()));

    addLabel("Extra System Latency", 0.6f);
    auto latencyEditor = std::make_unique<juce::TextEditor>("extraLatency");
    latencyEditor->setFont(getLookAndFeel().getAlertWindowFont());
    // Four digits and no sign: the field holds 0 to 9999, or nothing.
    latencyEditor->setInputRestrictions(4, "0123456789");
    latencyEditor->setSelectAllWhenFocused(true);
    latencyEditor->setColour(juce::TextEditor::outlineColourId, findColour(juce::ComboBox::outlineColourId));
    // Set without a notification, so that filling the field does not pass for typing, which would
    // clear calibrationRequired.
    latencyEditor->setText(juce::String(settings.extraLatency.get()), false);
    latencyEditor->setCaretPosition(0);
    latencyEditor->addListener(this);
    extraLatencyEditor = addComponent(std::move(latencyEditor));

    addLabel("Speed Control", 0.5f);
    addComboBox("ascEnabled", labelsOf<ASCOptionsConstrainer>(&DeviceSettings::ascLabel),
                entryOf<ASCOptionsConstrainer>(settings.ascEnabled.get()));
    // The rings' kernel, entries in the order of the setting's values (0, 1).
    addLabel("Resampling", 0.5f);
    addComboBox("resampleQuality", {DeviceSettings::resampleQualityLabel(0), DeviceSettings::resampleQualityLabel(1)},
                settings.resampleQuality.get() == 0 ? 0 : 1);

    auto warning = std::make_unique<AttributedLabel>();
    // setText copies the colour and puts in the message font, so the colour has to come before it
    // and the other font after it.
    warning->setColour(juce::Label::textColourId, findColour(juce::AlertWindow::textColourId));
    warning->setText("Warning: modifying latency without calibration may result in out-of-sync audio from the plugin");
    warning->getAttributedString().setFont(getLookAndFeel().getAlertWindowFont());
    warning->getProperties().set(widthProperty, 1.0);
    warning->getProperties().set(nrowsProperty, 2);
    addComponent(std::move(warning));

    hostBlockSizeLabel = addReadOutRow("Host Block Size");
    totalLatencyLabel = addReadOutRow("Total Latency");
    loopLatencyLabel = addReadOutRow("Measured Loop Latency");
    clockOffsetLabel = addReadOutRow("Clock Offset");
    restartsLabel = addReadOutRow("Stream Restarts");
    dropoutsLabel = addReadOutRow("Stream Dropouts");

    calibrateButton = addButton("Calibrate", codeCalibrate);
    doneButton = addButton("Done", codeDone);
    doneButton->setEnabled(!calibrationRequired);

    // settingsChanged compares with this figure, so it is taken before listening starts. updateUI
    // writes to the read-out labels and doneButton, so all of them must exist by now.
    shownLatency = settings.extraLatency.get();
    settings.addListener(this);
    updateUI();
    startTimer(readOutTimer, readOutPeriodMs);
}

PedalOptionsComponent::~PedalOptionsComponent()
{
    stopTimer(readOutTimer);
    // Detached first, so that writing the typed latency below cannot call settingsChanged on a
    // dialog being destroyed.
    settings.removeListener(this);
    applyTypedLatency(); // the dialog closed or replaced while the user was typing
}

juce::Label* PedalOptionsComponent::addReadOutRow(const juce::String& caption)
{
    addLabel(caption, 0.6f);
    auto* value = addLabel("-", 0.0f);
    // getReadOut finds the value label by this name.
    value->setName(caption);
    return value;
}

juce::ComboBox* PedalOptionsComponent::getComboBox(const juce::String& name) const
{
    for (auto* c : getComponents())
        if (auto* box = dynamic_cast<juce::ComboBox*>(c); box != nullptr && box->getName() == name)
            return box;
    return nullptr;
}

juce::Label* PedalOptionsComponent::getReadOut(const juce::String& caption) const
{
    for (auto* c : getComponents())
        if (auto* label = dynamic_cast<juce::Label*>(c); label != nullptr && label->getName() == caption)
            return label;
    return nullptr;
}

juce::String PedalOptionsComponent::loopLatencyText(const juce::ValueTree& readOuts)
{
    if (!readOuts.hasProperty(loopLatencyKey))
        return "-";
    // With 441 samples and 10 ms the row reads "441 (10.0 ms)"; 0 or less stands for no
    // measurement, not for no delay.
    const int samples = readOuts[loopLatencyKey];
    if (samples <= 0)
        return "Not measured";
    // samples, like the total latency above it, then the time
    return juce::String(samples) + " (" + juce::String((double)readOuts[loopLatencyMsKey], 1) + " ms)";
}

juce::String PedalOptionsComponent::clockOffsetText(const juce::ValueTree& readOuts)
{
    if (!readOuts.hasProperty(clockOffsetPpmKey))
        return "-";
    const double ppm = readOuts[clockOffsetPpmKey];
    // A negative number brings its own sign, so just the plus is added: 12.34 gives "+12.3 ppm",
    // -3 gives "-3.0 ppm".
    return (ppm > 0.0 ? "+" : "") + juce::String(ppm, 1) + " ppm";
}

void PedalOptionsComponent::updateUI()
{
    if (!ownerCallback)
        return;

    juce::ValueTree readOuts(readOutsType);
    // The tree is read right after the call, so the owner has to fill it before returning. A
    // figure it leaves out shows as empty text in the next two rows.
    ownerCallback(codeReadOuts, readOuts);

    hostBlockSizeLabel->setText(readOuts[hostBlockSizeKey].toString(), juce::dontSendNotification);
    totalLatencyLabel->setText(readOuts[totalLatencyKey].toString(), juce::dontSendNotification);

    // A new stream (another client, the pedal plugged in again) counts from its own zero.
    const auto countSinceOpening = [&readOuts](const juce::Identifier& key, int& last, int& sinceOpening)
    {
        if (readOuts.hasProperty(key))
        {
            // A negative last means no count was seen yet: the first one is a baseline and adds
            // nothing. After that, 5 to 7 adds 2, and 7 to 3 is taken as a new stream and adds 3.
            const int count = readOuts[key];
            if (last >= 0)
                sinceOpening += count >= last ? count - last : count;
            last = count;
        }
        else
        {
            // With no count to read, the next stream is measured from zero: if it first reports 2,
            // those 2 are added.
            last = 0;
        }
    };
    countSinceOpening(streamRestartsKey, lastRestartCount, restartsSinceOpening);
    countSinceOpening(streamDropoutsKey, lastDropoutCount, dropoutsSinceOpening);

    loopLatencyLabel->setText(loopLatencyText(readOuts), juce::dontSendNotification);
    clockOffsetLabel->setText(clockOffsetText(readOuts), juce::dontSendNotification);
    restartsLabel->setText(juce::String(restartsSinceOpening), juce::dontSendNotification);
    dropoutsLabel->setText(juce::String(dropoutsSinceOpening), juce::dontSendNotification);

    // Choosing a block size or typing a latency clears the flag without touching the button; this
    // enables it at the next read-out.
    doneButton->setEnabled(!calibrationRequired);
}

void PedalOptionsComponent::timerCallback(int timerId)
{
    // The read-out timer repeats, while the latency timer fires once, because applyTypedLatency
    // stops it.
    if (timerId == readOutTimer)
        updateUI();
    else if (timerId == latencyEditTimer)
        applyTypedLatency();
}

void PedalOptionsComponent::showPedalGone()
{
    if (pedalGone)
        return;
    pedalGone = true;
    applyTypedLatency();
    // A choice now would go to a tree no pedal reads: nothing can be chosen until it is back.
    for (auto* c : getComponents())
        if (dynamic_cast<juce::ComboBox*>(c) != nullptr || dynamic_cast<juce::TextEditor*>(c) != nullptr)
            c->setEnabled(false);
    calibrateButton->setEnabled(false);
    // Were the flag left set, the next updateUI would disable "Done" again.
    calibrationRequired = false;
    doneButton->setEnabled(true);
    setMessage("The pedal is not connected.", 2);
}

void PedalOptionsComponent::comboBoxChanged(juce::ComboBox* box)
{
    const auto name = box->getName();
    // Apart from blockSize, the settings store this index itself, so their allowed values must run
    // 0, 1, 2 and on in list order.
    const auto index = box->getSelectedItemIndex();

    // Stored before the choice takes effect, so a calibration asked for below finds the typed
    // figure in the settings.
    applyTypedLatency();
    if (name == "blockSize")
    {
        // The number at the start of the label is what gets stored: a label beginning with 128
        // gives 128, so blockSizeLabel must keep its number in front.
        settings.blockSize.setValue(box->getText().getIntValue());
        calibrationRequired = false;
        juce::ValueTree none;
        if (ownerCallback)
            ownerCallback(codeCalibrate, none);
    }
    else if (name == "outAdjust")
        settings.outAdjust.setValue(index);
    else if (name == "inAdjust")
        settings.inAdjust.setValue(index);
    else if (name == "ascEnabled")
        settings.ascEnabled.setValue(index);
    else if (name == "resampleQuality")
        settings.resampleQuality.setValue(index);
    else
        jassertfalse;
}

void PedalOptionsComponent::textEditorTextChanged(juce::TextEditor&)
{
    latencyTyped = true;
    calibrationRequired = false;
    // Each keystroke starts the pause again, so 120 typed in one go is written once, not as 1, 12
    // and 120.
    startTimer(latencyEditTimer, latencyPauseMs);
}

void PedalOptionsComponent::textEditorReturnKeyPressed(juce::TextEditor&)
{
    applyTypedLatency();
}

void PedalOptionsComponent::textEditorFocusLost(juce::TextEditor&)
{
    // After Return this finds latencyTyped already false and writes nothing.
    applyTypedLatency();
}

void PedalOptionsComponent::applyTypedLatency()
{
    stopTimer(latencyEditTimer);
    if (!latencyTyped || extraLatencyEditor == nullptr)
        return;
    // Cleared before the write, so that if setValue leads to settingsChanged, the field is
    // refreshed with the value the settings hold. An empty field is written as 0.
    latencyTyped = false;
    settings.extraLatency.setValue(extraLatencyEditor->getText().getIntValue());
}

void PedalOptionsComponent::buttonClicked(juce::Button* button)
{
    if (button == nullptr || dynamic_cast<juce::ToggleButton*>(button) != nullptr)
        return;

    // Stored before the owner hears of the click, which may close the dialog or start a
    // calibration.
    applyTypedLatency();
    const auto code = button->getCommandID();
    if (code == codeCalibrate)
        calibrationRequired = false;

    juce::ValueTree none;
    if (ownerCallback)
        ownerCallback(code, none);
}

void PedalOptionsComponent::settingsChanged()
{
    // What the user is typing is not overwritten; a figure that arrives (a measurement) counts
    // as the calibration "Done" waits for.
    const auto latency = settings.extraLatency.get();
    if (extraLatencyEditor != nullptr && !latencyTyped)
        extraLatencyEditor->setText(juce::String(latency), false);
    // Changes to other settings arrive here too and must not release "Done". Going from 0 to 85
    // does release it; going from 85 to 0 just updates shownLatency.
    if (latency != shownLatency)
    {
        shownLatency = latency;
        if (latency != 0)
        {
            calibrationRequired = false;
            doneButton->setEnabled(true);
        }
    }
}
