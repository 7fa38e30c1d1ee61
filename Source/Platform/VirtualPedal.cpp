/*
 * Runs a simulated pedal on a thread of its own: messages from the computer enter one queue, and
 * run() takes them out one at a time, updates the state and sends replies to the open input
 * callback. Levels and the effect switch change under stateLock and are then published to atomics,
 * so processAudio() follows them without a lock. Plugging, unplugging and the bootloader restart
 * change which endpoints are present, and hiding a present one raises the generation, which makes
 * older handles dead. transitionLock is taken before workLock or stateLock, and neither of those
 * is held while a callback runs.
 */
#include "VirtualPedal.h"

namespace
{
// The pedal's own view of the frame: F0 00 6D 3A 00 02 D (Cmd << 4 | N) S payload F7.
constexpr juce::uint8 frameHeader[] = {0x00, 0x6D, 0x3A, 0x00, 0x02};

// The parameter numbers applyParameter() acts on; it ignores others. The two linked numbers set
// left and right together from one value.
enum : int
{
    inputLevelsLinked = 105,
    inputLevelLeft = 106,
    inputLevelRight = 107,
    inputLink = 108,
    footswitch = 110,
    outputLevelsLinked = 112,
    outputLevelLeft = 113,
    outputLevelRight = 114,
    outputLink = 115
};
} // namespace

VirtualPedal::VirtualPedal(VirtualPedalConfig pedalConfig) : config(std::move(pedalConfig))
{
    // State is written without stateLock here, which works only because the thread starts last.
    state.storedPreset = currentRecord();
    state.firmwareVersion = config.firmwareVersion;
    thread = std::thread([this] { run(); });
}

VirtualPedal::~VirtualPedal()
{
    {
        // Setting quit under workLock keeps run() from missing it between its check and its wait.
        // The item in hand is finished and the rest of the queue is dropped. Because of the join,
        // the pedal must not be destroyed from its own thread, for instance inside an input
        // callback.
        const std::lock_guard<std::mutex> lock(workLock);
        quit = true;
    }
    workChanged.notify_all();
    thread.join();
}

//==============================================================================
void VirtualPedal::setPresent(int endpoints, bool shouldBePresent)
{
    // A call that changes nothing returns before the generation moves, so hiding an endpoint twice
    // counts as one unplug: with present at 7, hiding 2 gives 5, and hiding 2 again finds 5 and
    // returns.
    const int before = present.load();
    const int after = shouldBePresent ? (before | endpoints) : (before & ~endpoints);
    if (after == before)
        return;

    if (!shouldBePresent)
    {
        // Whatever was open on the vanished endpoints is dead from now on.
        generation.fetch_add(1);
        // The endpoints share one generation, so hiding one also kills handles open on the others,
        // and the connection mode is reset whichever went. Callers must not hold stateLock, which
        // is taken here.
        const std::lock_guard<std::mutex> lock(stateLock);
        state.mode = 0;
    }
    present = after;
}

void VirtualPedal::plug()
{
    // Holding transitionLock throughout keeps a bootloader transition from mixing its endpoints
    // with these. A pending transition is cancelled; one that run() has already picked up finds
    // inBootloader false in performTransition() and does nothing.
    const std::lock_guard<std::mutex> transition(transitionLock);
    {
        const std::lock_guard<std::mutex> lock(workLock);
        pendingTransition = Transition::none;
    }
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        state.inBootloader = false;
    }
    setPresent(bootEndpoints, false);
    setPresent(allEndpoints, true);
}

void VirtualPedal::unplug()
{
    const std::lock_guard<std::mutex> transition(transitionLock);
    {
        const std::lock_guard<std::mutex> lock(workLock);
        pendingTransition = Transition::none;
    }
    setPresent(allEndpoints | bootEndpoints, false);
    // Locked only after setPresent() has returned, since that takes the same non-recursive mutex.
    const std::lock_guard<std::mutex> lock(stateLock);
    state.inBootloader = false;
}

void VirtualPedal::setInputCallback(juce::MidiInputCallback* callback, int generationOpened)
{
    const std::lock_guard<std::mutex> lock(callbackLock);
    inputCallback = callback;
    callbackGeneration = generationOpened;
}

void VirtualPedal::clearInputCallback(juce::MidiInputCallback* callback)
{
    // Closing a port that was already replaced leaves the newer callback in place.
    // deliverToComputer() holds this lock during its call, so this waits for a running call to
    // end, and calling it from inside the callback would deadlock.
    const std::lock_guard<std::mutex> lock(callbackLock);
    if (inputCallback == callback)
        inputCallback = nullptr;
}

void VirtualPedal::receiveFromComputer(const juce::MidiMessage& message, int generationOpened)
{
    // Checked when the message arrives, not when it is handled, so a message queued before an
    // unplug is still handled after it.
    if (generationOpened != generation.load() || !isPresent(midiOutputEndpoint))
        return;
    post(WorkKind::fromComputer, message);
}

void VirtualPedal::receiveInBootloader(const juce::MidiMessage& message, int generationOpened)
{
    if (generationOpened != generation.load() || !isPresent(bootOutputEndpoint))
        return;
    post(WorkKind::toBootloader, message);
}

//==============================================================================
void VirtualPedal::post(WorkKind kind, const juce::MidiMessage& message)
{
    {
        const std::lock_guard<std::mutex> lock(workLock);
        work.push_back({kind, message});
    }
    // run() and waitUntilIdle() sleep on the same condition variable, so notifying just one thread
    // could wake a waiter and leave the pedal's thread asleep.
    workChanged.notify_all();
}

void VirtualPedal::schedule(Transition transition, int delayMs)
{
    {
        // There is one slot for a transition, so a new one replaces an earlier one and its due
        // time. The notification makes run() work out its sleep again.
        const std::lock_guard<std::mutex> lock(workLock);
        pendingTransition = transition;
        transitionDue = Clock::now() + std::chrono::milliseconds(juce::jmax(0, delayMs));
    }
    workChanged.notify_all();
}

void VirtualPedal::run()
{
    // Each pass starts from the top, so quitting comes first, then a due transition, then queued
    // messages.
    std::unique_lock<std::mutex> lock(workLock);
    for (;;)
    {
        if (quit)
            return;

        if (pendingTransition != Transition::none && Clock::now() >= transitionDue)
        {
            const auto transition = pendingTransition;
            pendingTransition = Transition::none;
            // busy is raised before the lock is released, so waitUntilIdle() cannot take an empty
            // queue for idleness. The lock must go because performTransition() takes
            // transitionLock, which plug() holds while it takes workLock; the opposite order could
            // deadlock.
            busy = true;
            lock.unlock();
            performTransition(transition);
            lock.lock();
            busy = false;
            workChanged.notify_all();
            continue;
        }

        if (work.empty())
        {
            // Sleeps at most until the transition is due. Early or spurious wake-ups do no harm,
            // because the loop checks everything again.
            if (pendingTransition != Transition::none)
                workChanged.wait_until(lock, transitionDue);
            else
                workChanged.wait(lock);
            continue;
        }

        auto item = std::move(work.front());
        work.pop_front();
        busy = true;
        // Unlocked so that a callback run by the handler can queue further messages through
        // post().
        lock.unlock();

        switch (item.kind)
        {
            case WorkKind::fromComputer:
                handleFromComputer(item.message);
                break;
            case WorkKind::toComputer:
                deliverToComputer(item.message);
                break;
            case WorkKind::toBootloader:
                handleInBootloader(item.message);
                break;
        }

        lock.lock();
        busy = false;
        workChanged.notify_all();
    }
}

void VirtualPedal::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(workLock);
    // A transition that is scheduled but not yet due does not count as work, so this can return
    // before the new endpoints appear. On the pedal's own thread it would wait for its own busy
    // flag.
    workChanged.wait(lock, [this] { return quit || (work.empty() && !busy); });
}

void VirtualPedal::deliverToComputer(const juce::MidiMessage& message)
{
    if (!isPresent(midiInputEndpoint))
        return;
    // The message is dropped when no callback is set or the callback belongs to an older
    // generation. The source argument is null, so callbacks must not dereference it.
    const std::lock_guard<std::mutex> lock(callbackLock);
    if (inputCallback != nullptr && callbackGeneration == generation.load())
        inputCallback->handleIncomingMidiMessage(nullptr, message);
}

void VirtualPedal::sendRawToComputer(const juce::MidiMessage& message)
{
    post(WorkKind::toComputer, message);
}

juce::MidiMessage VirtualPedal::frame(juce::uint8 command, juce::uint8 subCommand, const juce::uint8* payload,
                                      int size) const
{
    // createSysExMessage() adds F0 and F7. An empty payload gives 8 data bytes and 10 in all, the
    // smallest size handleFromComputer() accepts; frame(1, 11, nullptr, 0) with channel nibble 2
    // ends in 12 0B F7.
    juce::MemoryBlock data;
    data.append(frameHeader, sizeof(frameHeader));
    const juce::uint8 tail[] = {config.deviceByte, (juce::uint8)((command << 4) | (config.channelNibble & 0x0F)),
                                subCommand};
    data.append(tail, sizeof(tail));
    if (payload != nullptr && size > 0)
        data.append(payload, (size_t)size);
    return juce::MidiMessage::createSysExMessage(data.getData(), (int)data.getSize());
}

//==============================================================================
void VirtualPedal::handleFromComputer(const juce::MidiMessage& message)
{
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        // Trimmed in batches, so that a message costs amortised constant time. The kept messages
        // are copied into a new array rather than shifted down: juce::MidiMessage's move
        // assignment does not free the heap data of the message it overwrites (JUCE 7.0.5).
        if (received.size() >= 2 * receivedHistoryLength)
        {
            juce::Array<juce::MidiMessage> kept;
            kept.addArray(received, received.size() - receivedHistoryLength, receivedHistoryLength);
            received.swapWith(kept);
        }
        // Recorded before any check, so getReceivedMessages() also returns messages that are then
        // ignored.
        received.add(message);
    }

    const auto* raw = message.getRawData();
    const int size = message.getRawDataSize();
    // Ten bytes are F0, five header bytes, the device byte, command with channel, subcommand and
    // F7. The size is tested first because the other tests index into the data.
    const bool isFrame = size >= 10 && raw[0] == 0xF0 && raw[size - 1] == 0xF7 &&
                         std::equal(std::begin(frameHeader), std::end(frameHeader), raw + 1);
    // Frames for another pedal are not ours; 0 is what a computer sends before it knows us.
    if (!answering.load() || !isFrame || (raw[6] != 0 && raw[6] != config.deviceByte))
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        ++state.framesIgnored;
        return;
    }

    // The channel in the low nibble is not checked. payloadSize can be 0, so each branch that
    // reads the payload tests its length first.
    const int command = raw[7] >> 4;
    const juce::uint8 sub = raw[8];
    const juce::uint8* payload = raw + 9;
    const int payloadSize = size - 10;
    juce::Array<juce::MidiMessage> replies;
    bool restartIntoBootloaderNow = false;

    {
        const std::lock_guard<std::mutex> lock(stateLock);
        ++state.framesHandled;

        if (command == 0)
        {
            // The offsets mirror currentRecord(), and 25 bytes are needed because payload[24] is
            // read. A shorter payload counts as handled but changes nothing.
            if (sub == 0x30 && payloadSize >= 25)
            {
                // PresetWriteCurrent: the computer's state becomes the pedal's.
                state.adcL = payload[18] & 0x7F;
                state.adcR = payload[19] & 0x7F;
                state.adcLink = payload[20] & 1;
                state.dacL = payload[21] & 0x7F;
                state.dacR = payload[22] & 0x7F;
                state.dacLink = payload[23] & 1;
                state.modified = (payload[24] & 1) != 0;
                state.effectOn = (payload[24] & 2) != 0;
            }
            else if (sub == 0x40)
            {
                const auto record = currentRecord();
                replies.add(frame(0, 0x50, record.data(), (int)record.size()));
            }
            else if (sub == 0x60)
            {
                replies.add(frame(0, 0x70, state.storedPreset.data(), (int)state.storedPreset.size()));
            }
        }
        else if (command == 1)
        {
            if (sub >= 1 && sub <= 3)
            {
                // Subcommands 1, 2 and 3 set mode 2, 1 and 3. The version goes out as six nibbles,
                // highest first: 0x010203 becomes 0, 1, 0, 2, 0, 3.
                state.mode = sub == 1 ? 2 : (sub == 2 ? 1 : 3);
                const int v = state.firmwareVersion;
                const juce::uint8 nibbles[] = {(juce::uint8)((v >> 20) & 15), (juce::uint8)((v >> 16) & 15),
                                               (juce::uint8)((v >> 12) & 15), (juce::uint8)((v >> 8) & 15),
                                               (juce::uint8)((v >> 4) & 15),  (juce::uint8)(v & 15)};
                replies.add(frame(1, 11, nullptr, 0));
                replies.add(frame(1, sub, nibbles, 6));
            }
            else if (sub == 5)
                state.mode = 0;
            else if (sub == 6)
            {
                ++state.firmwareUpdateRequests;
                state.audioCallsAtFirmwareRequest = audioCalls.load();
                // Only noted here, because restartIntoBootloader() takes stateLock, which this
                // block still holds.
                restartIntoBootloaderNow = true;
            }
            else if (sub == 12)
                ++state.keepAlives;
            else if (sub == 13 && payloadSize >= 1 && payload[0] == 1)
            {
                ++state.calibrationStarts;
                replies.add(frame(1, 13, nullptr, 0));
            }
            else if (sub == 13 && payloadSize >= 1 && payload[0] == 0)
                ++state.calibrationEnds;
        }
        else if (command == 2)
        {
            // Number and value pairs; an odd last byte is ignored, so 5 bytes give two pairs.
            for (int i = 0; i + 1 < payloadSize; i += 2)
                applyParameter(payload[i], payload[i + 1]);
        }
        else if (command == 5 && payloadSize >= 2)
        {
            // Two 7-bit groups, low first.
            state.streamLatencyMs = (payload[0] & 0x7F) | ((payload[1] & 0x7F) << 7);
        }
        // Done before stateLock is released, so that a knob turned on another thread cannot
        // publish newer levels that older ones then overwrite.
        publishLevels();
    }

    // Sent without stateLock, so a callback may call getState() or turnKnob(). Direct delivery
    // puts the replies ahead of anything already queued.
    for (const auto& reply : replies)
        deliverToComputer(reply);

    if (restartIntoBootloaderNow)
        restartIntoBootloader(config.bootloaderDelayMs);
}

//==============================================================================
void VirtualPedal::restartIntoBootloader(int delayMs)
{
    // inBootloader is set before the transition is scheduled, because performTransition() acts
    // only while it is true.
    const std::lock_guard<std::mutex> transition(transitionLock);
    setPresent(allEndpoints, false);
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        state.inBootloader = true;
    }
    if (delayMs == 0)
        setPresent(bootEndpoints, true);
    else if (delayMs > 0)
        schedule(Transition::showBootloader, delayMs);
    // a negative delay: the bootloader never shows up
}

void VirtualPedal::performTransition(Transition transition)
{
    const std::lock_guard<std::mutex> guard(transitionLock);
    bool inBootloader = false;
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        inBootloader = state.inBootloader;
        // The local copy keeps the old value, so clearing the flag here does not stop the normal
        // endpoints from appearing below.
        if (transition == Transition::restartNormally && inBootloader)
            state.inBootloader = false;
    }
    // An unplug or plug since the transition was scheduled has the last word.
    if (!inBootloader)
        return;
    if (transition == Transition::showBootloader)
        setPresent(bootEndpoints, true);
    else if (transition == Transition::restartNormally)
        setPresent(allEndpoints, true);
}

void VirtualPedal::handleInBootloader(const juce::MidiMessage& message)
{
    const auto outcome = bootloader.receive(message);
    int count = 0;
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        count = ++state.bootloaderMessages;
        if (outcome == VirtualBootloader::Outcome::rejected)
            ++state.firmwareStreamsRejected;
    }

    const int unplugAt = unplugAfterBootMessages.load();
    // count is a running total that includes this message, so a threshold of 3 unplugs on the
    // third. This comes before the completion step: if the same message completes the firmware,
    // the version stays as it was. unplug() takes transitionLock itself, so it must run before
    // that lock is taken below.
    if (unplugAt >= 0 && count >= unplugAt)
    {
        unplugAfterBootMessages = -1;
        unplug();
        return;
    }

    if (outcome != VirtualBootloader::Outcome::complete)
        return;

    // The new firmware is taken: the bootloader goes, and the pedal restarts with it.
    const std::lock_guard<std::mutex> transition(transitionLock);
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        ++state.firmwareUpdatesCompleted;
        state.firmwareVersion = bootloader.getCompletedVersion();
    }
    setPresent(bootEndpoints, false);
    // inBootloader stays true until the transition runs. schedule() raises a negative delay to 0,
    // so here the pedal returns at once, unlike the bootloader in restartIntoBootloader().
    schedule(Transition::restartNormally, config.bootloaderDelayMs);
}

void VirtualPedal::enterBootloader()
{
    const std::lock_guard<std::mutex> transition(transitionLock);
    {
        // Dropping the pending transition keeps an earlier restart from bringing the normal
        // endpoints back.
        const std::lock_guard<std::mutex> lock(workLock);
        pendingTransition = Transition::none;
    }
    setPresent(allEndpoints, false);
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        state.inBootloader = true;
    }
    setPresent(bootEndpoints, true);
}

void VirtualPedal::unplugDuringUpdate(int afterMessages)
{
    // Negative means disarmed. 0 acts on the next bootloader message, since the count is at least
    // 1 by then.
    unplugAfterBootMessages = afterMessages < 0 ? -1 : afterMessages;
}

void VirtualPedal::applyParameter(int number, int value)
{
    // The caller holds stateLock and publishes the levels afterwards. The link flags are only
    // stored: a left or right number moves its own side even when they are set.
    value &= 0x7F;
    switch (number)
    {
        case inputLevelsLinked:
            state.adcL = state.adcR = value;
            break;
        case inputLevelLeft:
            state.adcL = value;
            break;
        case inputLevelRight:
            state.adcR = value;
            break;
        case inputLink:
            state.adcLink = value != 0 ? 1 : 0;
            break;
        case footswitch:
            state.effectOn = value != 0;
            break;
        case outputLevelsLinked:
            state.dacL = state.dacR = value;
            break;
        case outputLevelLeft:
            state.dacL = value;
            break;
        case outputLevelRight:
            state.dacR = value;
            break;
        case outputLink:
            state.dacLink = value != 0 ? 1 : 0;
            break;
        default:
            return;
    }
    if (number != footswitch)
        state.modified = true;
}

std::array<juce::uint8, 25> VirtualPedal::currentRecord() const
{
    // Bytes 0 and 17 stay zero, and the name takes bytes 1 to 16, cut or zero-padded to fit. Byte
    // 24 packs two flags: effect on gives 2, and 3 once modified. Except in the constructor, the
    // caller holds stateLock.
    std::array<juce::uint8, 25> record{};
    const auto name = config.identity.toRawUTF8();
    for (int i = 0; i < 16 && name[i] != 0; ++i)
        record[(size_t)(1 + i)] = (juce::uint8)(name[i] & 0x7F);
    record[18] = (juce::uint8)state.adcL;
    record[19] = (juce::uint8)state.adcR;
    record[20] = (juce::uint8)state.adcLink;
    record[21] = (juce::uint8)state.dacL;
    record[22] = (juce::uint8)state.dacR;
    record[23] = (juce::uint8)state.dacLink;
    record[24] = (juce::uint8)((state.modified ? 1 : 0) | (state.effectOn ? 2 : 0));
    return record;
}

void VirtualPedal::publishLevels()
{
    // 63 times 63 is 3969, so levels 63 and 63 give 1, 32 and 63 about 0.51, and 127 and 127 about
    // 4.06. processAudio() adds the minus sign.
    constexpr float unity = 63.0f * 63.0f;
    gains[0] = (float)(state.adcL * state.dacL) / unity;
    gains[1] = (float)(state.adcR * state.dacR) / unity;
    effectActive = state.effectOn;
}

//==============================================================================
void VirtualPedal::turnKnob(juce::uint8 number, juce::uint8 value)
{
    // The state and gains change before the report is queued, so they are current when this
    // returns, while the computer hears of it later. A number applyParameter() ignores is still
    // reported.
    const juce::uint8 pair[] = {(juce::uint8)(number & 0x7F), (juce::uint8)(value & 0x7F)};
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        applyParameter(pair[0], pair[1]);
        publishLevels();
    }
    post(WorkKind::toComputer, frame(2, 0, pair, 2));
}

void VirtualPedal::pressFootswitch()
{
    juce::uint8 pair[] = {footswitch, 0};
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        state.effectOn = !state.effectOn;
        // Read under the lock, so two presses at the same time report different values.
        pair[1] = state.effectOn ? 64 : 0;
        publishLevels();
    }
    post(WorkKind::toComputer, frame(2, 0, pair, 2));
}

void VirtualPedal::sendProgramChangeZero()
{
    post(WorkKind::toComputer, frame(3, 0, nullptr, 0));
}

void VirtualPedal::sendIndicatorState(juce::uint8 value)
{
    const juce::uint8 payload[] = {(juce::uint8)(value & 0x7F)};
    post(WorkKind::toComputer, frame(4, 1, payload, 1));
}

void VirtualPedal::sendCalibrateNow()
{
    post(WorkKind::toComputer, frame(1, 13, nullptr, 0));
}

void VirtualPedal::reportDisconnected()
{
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        // Only the connection is forgotten: endpoints and generation stay, so open ports go on
        // working.
        state.mode = 0;
    }
    post(WorkKind::toComputer, frame(1, 4, nullptr, 0));
}

void VirtualPedal::setAnswering(bool shouldAnswer)
{
    // While false, messages are still recorded and counted as ignored. Bootloader messages and the
    // pedal's own reports are not affected.
    answering = shouldAnswer;
}

void VirtualPedal::stallAudio(int milliseconds)
{
    // A new stall replaces one not yet taken instead of adding to it.
    stallMs = juce::jmax(0, milliseconds);
}

void VirtualPedal::storeCurrentPreset()
{
    const std::lock_guard<std::mutex> lock(stateLock);
    // After construction the stored preset changes only here, so knob turns do not alter the reply
    // to subcommand 0x60.
    state.storedPreset = currentRecord();
}

VirtualPedal::State VirtualPedal::getState() const
{
    const std::lock_guard<std::mutex> lock(stateLock);
    auto copy = state;
    // The audio thread counts in an atomic to stay clear of stateLock; the total joins the copy
    // here.
    copy.audioCalls = audioCalls.load();
    return copy;
}

juce::Array<juce::MidiMessage> VirtualPedal::getReceivedMessages() const
{
    const std::lock_guard<std::mutex> lock(stateLock);
    return received;
}

//==============================================================================
void VirtualPedal::processAudio(int channel, const float* input, float* output, int numSamples) const noexcept
{
    audioCalls.fetch_add(1, std::memory_order_relaxed);
    if (!effectActive.load(std::memory_order_relaxed))
    {
        if (output != input)
            juce::FloatVectorOperations::copy(output, input, numSamples);
        return;
    }
    // Channels above 1 use the second gain. At gain 1 an input of 0.5 becomes -0.5. The switch and
    // the gains are separate atomics, so changes made together may be picked up in different
    // calls.
    const float gain = -gains[juce::jlimit(0, 1, channel)].load(std::memory_order_relaxed);
    juce::FloatVectorOperations::copyWithMultiply(output, input, gain, numSamples);
}
