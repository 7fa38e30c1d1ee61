/*
 * Simulates a pedal that a computer reaches through virtual MIDI and audio endpoints. Messages
 * from the computer and reports from the test controls pass through one queue to a single MIDI
 * thread, whose loop also carries out timed unplugs, replugs, bootloader restarts and simulated
 * playing. Handling a frame changes the shared state, publishes the levels to the audio thread
 * through atomics and sends the replies straight to the input callback. A generation number
 * outdates whatever was opened before endpoints vanished. Where locks nest, transitionLock comes
 * first, then workLock or stateLock.
 */
#include "VirtualPedal.h"

namespace Protocol = VirtualPedalProtocol;

VirtualPedal::VirtualPedal(VirtualPedalConfig pedalConfig) : config(std::move(pedalConfig))
{
    // The state needs no lock here, since the thread that shares it is started last, once
    // everything run() reads is set.
    state.storedPreset = Protocol::currentRecord(state, config);
    state.firmwareVersion = config.firmwareVersion;
    // A negative time means no unplug; 0 unplugs on the thread's first pass.
    if (config.unplugAfterMs >= 0)
    {
        unplugPending = true;
        unplugDue = Clock::now() + std::chrono::milliseconds(config.unplugAfterMs);
    }
    playDue = Clock::now() + std::chrono::milliseconds(config.playEveryMs);
    thread = std::thread([this] { run(); });
}

VirtualPedal::~VirtualPedal()
{
    {
        // quit is set under workLock so that run() cannot miss it between testing it and starting
        // to wait. Work still queued is dropped; join() waits only for the action in hand.
        const std::lock_guard<std::mutex> lock(workLock);
        quit = true;
    }
    workChanged.notify_all();
    thread.join();
}

//==============================================================================
void VirtualPedal::setPresent(int endpoints, bool shouldBePresent)
{
    const int before = present.load();
    const int after = shouldBePresent ? (before | endpoints) : (before & ~endpoints);
    // Without a change the generation stays, so plug() on a pedal already running normally (7 &
    // ~24 = 7, then 7 | 7 = 7) leaves open ports alive.
    if (after == before)
        return;

    if (!shouldBePresent)
    {
        // Whatever was open on the vanished endpoints is dead from now on.
        generation.fetch_add(1);
        // The generation is shared by all endpoints: hiding only the audio endpoint (7 & ~4 = 3)
        // also outdates the MIDI callback, and the pedal forgets its connection.
        const std::lock_guard<std::mutex> lock(stateLock);
        state.mode = Protocol::Mode::none;
    }
    present = after;
}

void VirtualPedal::plug()
{
    const std::lock_guard<std::mutex> transition(transitionLock);
    {
        // A bootloader appearance or restart still scheduled would otherwise fire after this plug.
        const std::lock_guard<std::mutex> lock(workLock);
        pendingTransition = Transition::none;
    }
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        state.inBootloader = false;
    }
    // The bootloader's ports go before the normal ones come, so a scan in between does not find
    // both sets.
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
    // setPresent takes stateLock itself and the mutex is not recursive, so the lock below may only
    // be taken afterwards.
    setPresent(allEndpoints | bootEndpoints, false);
    const std::lock_guard<std::mutex> lock(stateLock);
    // A transition that run() has already picked up may be waiting for transitionLock; it finds
    // this flag false and does nothing.
    state.inBootloader = false;
}

void VirtualPedal::setInputCallback(juce::MidiInputCallback* callback, int generationOpened)
{
    // There is one callback slot: a later port replaces an earlier one. The generation stored with
    // it lets deliverToComputer tell a port opened before an unplug.
    const std::lock_guard<std::mutex> lock(callbackLock);
    inputCallback = callback;
    callbackGeneration = generationOpened;
}

void VirtualPedal::clearInputCallback(juce::MidiInputCallback* callback)
{
    // deliverToComputer holds this lock during the call, so taking it waits for a running callback
    // to return. For the same reason the callback must not call this itself: it would deadlock.
    const std::lock_guard<std::mutex> lock(callbackLock);
    if (inputCallback == callback)
        inputCallback = nullptr;
}

void VirtualPedal::receiveFromComputer(const juce::MidiMessage& message, int generationOpened)
{
    // Checked on the sender's thread when the message is queued, not again when it is handled.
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
    // Both run() and waitUntilIdle() wait on this condition, so waking just one could wake the
    // wrong one.
    workChanged.notify_all();
}

void VirtualPedal::schedule(Transition transition, int delayMs)
{
    {
        const std::lock_guard<std::mutex> lock(workLock);
        // There is a single slot: a new transition replaces one still pending. A negative delay
        // counts as 0.
        pendingTransition = transition;
        transitionDue = Clock::now() + std::chrono::milliseconds(juce::jmax(0, delayMs));
    }
    workChanged.notify_all();
}

void VirtualPedal::run()
{
    // Each pass takes at most one action, in the order transition, unplug, replug, playing, queued
    // message, then looks at everything afresh. The lock is held while choosing and released while
    // acting, because the actions take transitionLock or post new work, and other threads take
    // workLock while holding transitionLock.
    std::unique_lock<std::mutex> lock(workLock);
    for (;;)
    {
        if (quit)
            return;

        if (pendingTransition != Transition::none && Clock::now() >= transitionDue)
        {
            const auto transition = pendingTransition;
            pendingTransition = Transition::none;
            // Set before the lock is released, so that waitUntilIdle() does not take a running
            // action for idleness.
            busy = true;
            lock.unlock();
            performTransition(transition);
            lock.lock();
            busy = false;
            workChanged.notify_all();
            continue;
        }

        if (unplugPending && Clock::now() >= unplugDue)
        {
            unplugPending = false;
            // The replug delay counts from the unplug, not from construction: unplugAfterMs 1000
            // and replugAfterMs 500 bring the pedal back after about 1500 ms. A negative
            // replugAfterMs leaves it unplugged.
            replugPending = config.replugAfterMs >= 0;
            replugDue = Clock::now() + std::chrono::milliseconds(juce::jmax(0, config.replugAfterMs));
            busy = true;
            lock.unlock();
            unplug();
            lock.lock();
            busy = false;
            workChanged.notify_all();
            continue;
        }

        if (replugPending && Clock::now() >= replugDue)
        {
            replugPending = false;
            busy = true;
            lock.unlock();
            plug();
            lock.lock();
            busy = false;
            workChanged.notify_all();
            continue;
        }

        if (config.playEveryMs > 0 && Clock::now() >= playDue)
        {
            // Advancing from the due time, not from now, keeps the rhythm; a late thread catches
            // up. At 100 ms per move, waking 250 ms late plays three moves in a row.
            playDue += std::chrono::milliseconds(config.playEveryMs);
            busy = true;
            lock.unlock();
            playOnce();
            lock.lock();
            busy = false;
            workChanged.notify_all();
            continue;
        }

        if (work.empty())
        {
            // Sleeps until the nearest deadline; the maximum stands for none. A wake-up for no
            // reason is harmless, as the loop tests everything again.
            auto due = Clock::time_point::max();
            if (pendingTransition != Transition::none)
                due = transitionDue;
            if (unplugPending)
                due = std::min(due, unplugDue);
            if (replugPending)
                due = std::min(due, replugDue);
            if (config.playEveryMs > 0)
                due = std::min(due, playDue);
            if (due == Clock::time_point::max())
                workChanged.wait(lock);
            else
                workChanged.wait_until(lock, due);
            continue;
        }

        // Taken and marked busy under one lock, so the queue is not seen empty and idle while its
        // last message is still to be handled.
        auto item = std::move(work.front());
        work.pop_front();
        busy = true;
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
    // Timed events that are not yet due are not waited for. Calling this from the input callback
    // would block for good, since busy stays set until the callback returns.
    std::unique_lock<std::mutex> lock(workLock);
    workChanged.wait(lock, [this] { return quit || (work.empty() && !busy); });
}

void VirtualPedal::deliverToComputer(const juce::MidiMessage& message)
{
    // Reports queued before an unplug are dropped here.
    if (!isPresent(midiInputEndpoint))
        return;
    const std::lock_guard<std::mutex> lock(callbackLock);
    if (inputCallback != nullptr && callbackGeneration == generation.load())
        inputCallback->handleIncomingMidiMessage(nullptr, message);
}

void VirtualPedal::sendRawToComputer(const juce::MidiMessage& message)
{
    post(WorkKind::toComputer, message);
}

juce::MidiMessage VirtualPedal::frame(juce::uint8 command, juce::uint8 sub, const juce::uint8* payload, int size) const
{
    return Protocol::makeFrame(config, command, sub, payload, size);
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
            // At 2048 messages the last 1024 are kept, starting at index 1024; the new one makes
            // 1025.
            kept.addArray(received, received.size() - receivedHistoryLength, receivedHistoryLength);
            received.swapWith(kept);
        }
        received.add(message);
    }

    // The message is already in the history, so ignored ones can be seen there too. While the
    // pedal is not answering, even valid frames count as ignored.
    const auto incoming = Protocol::readFrame(message);
    if (!answering.load() || !incoming.has_value() || !Protocol::isForPedal(*incoming, config))
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        ++state.framesIgnored;
        return;
    }

    Protocol::Response response;
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        // The replies are collected under the lock but delivered after it is released, so a
        // callback may call getState() without a deadlock.
        response = Protocol::handle(*incoming, state, config);
        if (response.enterBootloader)
            state.audioCallsAtFirmwareRequest = audioCalls.load();
        publishLevels();
    }

    // Open the measurement window before the answer leaves, so that the computer's measurement
    // can never start ahead of it.
    const auto& f = *incoming;
    if (f.command == Protocol::Command::connection)
    {
        // The payload size is tested before payload[0] is read; a calibrate frame without payload
        // neither opens nor closes a window.
        const bool calibrate = f.sub == Protocol::ConnectionSub::calibrate && f.payloadSize >= 1;
        if (f.sub == Protocol::ConnectionSub::connectAudio ||
            (calibrate && f.payload[0] == Protocol::ConnectionSub::calibrateStart))
            openMeasurementWindow();
        else if (calibrate && f.payload[0] == Protocol::ConnectionSub::calibrateEnd)
            closeMeasurementWindow(measurementWindowOpened.load());
    }

    // Delivered directly, since this is the MIDI thread, and before any restart: once the
    // endpoints are hidden, deliverToComputer would drop them.
    for (const auto& reply : response.replies)
        deliverToComputer(reply);

    if (response.enterBootloader)
        restartIntoBootloader(config.bootloaderDelayMs);
}

//==============================================================================
void VirtualPedal::restartIntoBootloader(int delayMs)
{
    const std::lock_guard<std::mutex> transition(transitionLock);
    setPresent(allEndpoints, false);
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        // Set before the bootloader is scheduled, because performTransition gives up when it finds
        // the flag false.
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
        // The local copy keeps the old value, so a normal restart can clear the flag and still go
        // on to show the endpoints.
        inBootloader = state.inBootloader;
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
    // The bootloader object is used on the MIDI thread only and needs no lock.
    const auto outcome = bootloader.receive(message);
    int count = 0;
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        count = ++state.bootloaderMessages;
        if (outcome == VirtualBootloader::Outcome::rejected)
            ++state.firmwareStreamsRejected;
    }

    const int unplugAt = unplugAfterBootMessages.load();
    // The count runs over the pedal's whole life, not per stream: after 5 messages, a limit of 3
    // unplugs at the sixth. Tested before completion, so an unplug on a stream's last message
    // leaves the firmware version as it was.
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
    // inBootloader stays true until the scheduled restart, which needs it. A negative
    // bootloaderDelayMs restarts without delay.
    setPresent(bootEndpoints, false);
    schedule(Transition::restartNormally, config.bootloaderDelayMs);
}

void VirtualPedal::enterBootloader()
{
    const std::lock_guard<std::mutex> transition(transitionLock);
    {
        const std::lock_guard<std::mutex> lock(workLock);
        // A transition scheduled earlier could otherwise bring back the normal endpoints beside
        // the bootloader's.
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
    unplugAfterBootMessages = afterMessages < 0 ? -1 : afterMessages;
}

void VirtualPedal::publishLevels()
{
    // The caller holds stateLock. Levels of 63 and 63 give 3969 / 3969 = 1; 48 and 63 give 3024 /
    // 3969, about 0.76.
    constexpr float unity = 63.0f * 63.0f;
    gains[0] = (float)(state.adcL * state.dacL) / unity;
    gains[1] = (float)(state.adcR * state.dacR) / unity;
    effectActive = state.effectOn;
}

//==============================================================================
void VirtualPedal::turnKnob(juce::uint8 number, juce::uint8 value)
{
    // Cut to 7 bits, as MIDI data bytes must be: 200 becomes 72. The state and the report get the
    // same pair.
    const juce::uint8 pair[] = {(juce::uint8)(number & 0x7F), (juce::uint8)(value & 0x7F)};
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        Protocol::applyParameter(state, pair[0], pair[1]);
        publishLevels();
    }
    post(WorkKind::toComputer, frame(Protocol::Command::parameters, Protocol::ParameterSub::change, pair, 2));
}

void VirtualPedal::playOnce()
{
    // A round that ends where it began, the levels never below 48 (the wet signal stays audible).
    switch (playStep++ % 6)
    {
        // Two presses a round restore the effect: if it was on, steps 1 and 2 turn knobs with it
        // off, steps 4 and 5 with it on.
        case 0:
        case 3:
            pressFootswitch();
            break;
        case 1:
            turnKnob(Protocol::Parameter::inputLevelLeft, 48);
            break;
        case 2:
            turnKnob(Protocol::Parameter::outputLevelLeft, 90);
            break;
        case 4:
            turnKnob(Protocol::Parameter::inputLevelLeft, 63);
            break;
        default:
            turnKnob(Protocol::Parameter::outputLevelLeft, 63);
            break;
    }
}

void VirtualPedal::pressFootswitch()
{
    juce::uint8 pair[] = {Protocol::Parameter::footswitch, 0};
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        state.effectOn = !state.effectOn;
        // The reported value is read under the same lock as the toggle, so two presses at once
        // report one on and one off.
        pair[1] = state.effectOn ? Protocol::Parameter::effectOnValue : Protocol::Parameter::effectOffValue;
        publishLevels();
    }
    post(WorkKind::toComputer, frame(Protocol::Command::parameters, Protocol::ParameterSub::change, pair, 2));
}

void VirtualPedal::sendProgramChangeZero()
{
    post(WorkKind::toComputer, frame(Protocol::Command::programChange, 0));
}

void VirtualPedal::sendIndicatorState(juce::uint8 value)
{
    const juce::uint8 payload[] = {(juce::uint8)(value & 0x7F)};
    post(WorkKind::toComputer, frame(Protocol::Command::indicator, Protocol::IndicatorSub::state, payload, 1));
}

void VirtualPedal::sendCalibrateNow()
{
    // Opened before the request is queued, so the computer cannot start measuring ahead of the
    // window.
    openMeasurementWindow();
    post(WorkKind::toComputer, frame(Protocol::Command::connection, Protocol::ConnectionSub::calibrate));
}

void VirtualPedal::reportDisconnected()
{
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        state.mode = Protocol::Mode::none;
    }
    post(WorkKind::toComputer, frame(Protocol::Command::connection, Protocol::ConnectionSub::disconnected));
}

void VirtualPedal::setAnswering(bool shouldAnswer)
{
    answering = shouldAnswer;
}

void VirtualPedal::stallAudio(int milliseconds)
{
    // A second stall replaces one not yet taken rather than adding to it: 100 and then 50 gives
    // 50.
    stallMs = juce::jmax(0, milliseconds);
}

void VirtualPedal::storeCurrentPreset()
{
    const std::lock_guard<std::mutex> lock(stateLock);
    state.storedPreset = Protocol::currentRecord(state, config);
}

VirtualPedal::State VirtualPedal::getState() const
{
    const std::lock_guard<std::mutex> lock(stateLock);
    auto copy = state;
    // The audio thread counts in an atomic outside the state, as it must not lock; the copy is
    // completed here.
    copy.audioCalls = audioCalls.load();
    return copy;
}

juce::Array<juce::MidiMessage> VirtualPedal::getReceivedMessages() const
{
    const std::lock_guard<std::mutex> lock(stateLock);
    return received;
}

//==============================================================================
void VirtualPedal::closeMeasurementWindow(int serial) noexcept
{
    // Raises the closed serial to at least this one and does not lower it: with 3 closed, a late
    // close of 2 changes nothing. A failed exchange reloads closed, so the loop also ends when
    // another thread has closed as far.
    int closed = measurementWindowClosed.load();
    while (closed < serial && !measurementWindowClosed.compare_exchange_weak(closed, serial))
    {
    }
}

void VirtualPedal::processAudio(int channel, const float* input, float* output, int numSamples) const noexcept
{
    // Counts calls, so a block processed for two channels adds two.
    audioCalls.fetch_add(1, std::memory_order_relaxed);
    if (!effectActive.load(std::memory_order_relaxed))
    {
        // When the buffers are the same, the samples are already in place.
        if (output != input)
            juce::FloatVectorOperations::copy(output, input, numSamples);
        return;
    }
    // A channel outside 0 and 1 uses the nearer one's gain. With levels 48 and 63, a sample of 0.5
    // comes back as about -0.38.
    const float gain = -gains[juce::jlimit(0, 1, channel)].load(std::memory_order_relaxed);
    juce::FloatVectorOperations::copyWithMultiply(output, input, gain, numSamples);
}
