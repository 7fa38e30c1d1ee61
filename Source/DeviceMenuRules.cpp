/*
 * Decides what the device menu offers for one pedal and translates a chosen row to and from an
 * integer id. isTicked compares a row with the instance's current role, isClickable builds on it,
 * and isSubMenuEnabled builds on isClickable, so a change to a tick rule spreads through all
 * three. describe supplies the kind, mode and channel that resultId packs together with a block
 * number, and decode unpacks them again. Nothing here keeps state; each answer depends on the
 * arguments alone.
 */
#include "DeviceMenuRules.h"

namespace DeviceMenuRules
{
namespace
{
// Bits of inMask and outMask: a mask of 3 means that both channels are taken.
constexpr juce::uint8 left = 1, right = 2, both = 3;

bool has(juce::uint8 mask, juce::uint8 bit) noexcept
{
    // True if at least one of the given bits is set, so testing for both channels needs a
    // comparison with both instead.
    return (mask & bit) != 0;
}

/** No other instance on the pedal: nobody, or only this one. */
bool isFree(const PedalView& pedal, const InstanceView& instance) noexcept
{
    return pedal.clients == 0 || (pedal.clients == 1 && instance.own);
}

/** The OUT rows on the instance's own pedal: it is the OUT half of a pair, or the row is its own. */
bool ownOut(const PedalView& pedal, const InstanceView& instance, bool ticked) noexcept
{
    // With two clients and the instance on the OUT side, every OUT row passes, which lets it
    // change between stereo and mono; otherwise only the row it already holds does.
    return pedal.status == 3 && ((pedal.clients == 2 && instance.pedalMode == 1) || ticked);
}
} // namespace

// The values are text, width, kind, mode and channel. The IN and OUT rows share mode 3 and differ
// in kind, 1 against 5, which is how decode tells the two sides apart.
RowInfo describe(Row row) noexcept
{
    switch (row)
    {
        case Row::audioStereo:
            return {"Stereo", 80, 1, 2, 2};
        case Row::audioMonoL:
            return {"Mono-L", 80, 1, 2, 0};
        case Row::audioMonoR:
            return {"Mono-R", 80, 1, 2, 1};
        case Row::controlStereo:
            return {"Stereo", 80, 1, 1, 2};
        case Row::controlMonoL:
            return {"Mono-L", 80, 1, 1, 0};
        case Row::controlMonoR:
            return {"Mono-R", 80, 1, 1, 1};
        case Row::inStereo:
            return {"Stereo", 80, 1, 3, 2};
        case Row::inMonoL:
            return {"L (Mono)", 90, 1, 3, 0};
        case Row::inMonoR:
            return {"R", 80, 1, 3, 1};
        case Row::outStereo:
            return {"Stereo", 95, 5, 3, 2};
        case Row::outMonoL:
            return {"Mono-L", 95, 5, 3, 0};
        case Row::outMonoR:
            return {"Mono-R", 95, 5, 3, 1};
    }
    // Reached only by a value outside the enum; kind 0 makes an id that decode rejects.
    return {"", 0, 0, 0, 0};
}

std::optional<Row> rowForOption(int option) noexcept
{
    switch (option)
    {
        case 2:
            return Row::audioMonoL;
        case 3:
            return Row::audioMonoR;
        case 6:
            return Row::controlMonoL;
        case 7:
            return Row::controlMonoR;
        case 12:
            return Row::inMonoL;
        case 13:
            return Row::inMonoR;
        case 14:
            return Row::outStereo;
        case 15:
            return Row::outMonoL;
        case 16:
            return Row::outMonoR;
        default:
            return std::nullopt;
    }
}

// A tick needs the pedal's state and the instance's own channel to agree. For example, status 2,
// split, inMask 1 and channel 0 tick audioMonoL, while the same pedal with channel 1 ticks none of
// the audio rows.
bool isTicked(Row row, const PedalView& p, const InstanceView& i) noexcept
{
    if (!i.own)
        return false;

    switch (row)
    {
        case Row::audioStereo:
            return p.status == 2 && !p.split && i.channel == 2;
        case Row::audioMonoL:
            return p.status == 2 && p.split && has(p.inMask, left) && i.channel == 0;
        case Row::audioMonoR:
            return p.status == 2 && p.split && has(p.inMask, right) && i.channel == 1;
        case Row::controlStereo:
            return p.status == 1 && !p.split && i.channel == 2;
        case Row::controlMonoL:
            return p.status == 1 && p.split && has(p.inMask, left) && i.channel == 0;
        case Row::controlMonoR:
            return p.status == 1 && p.split && has(p.inMask, right) && i.channel == 1;
        case Row::inStereo:
            // The IN rows do not look at split. With inMask 3 it is the channel that separates
            // them: 2 ticks this row, 0 ticks inMonoL and 1 ticks inMonoR.
            return p.status == 3 && p.inMask == both && i.pedalMode == 0 && i.channel == 2;
        case Row::inMonoL:
            return p.status == 3 && has(p.inMask, left) && i.pedalMode == 0 && i.channel == 0;
        case Row::inMonoR:
            return p.status == 3 && has(p.inMask, right) && i.pedalMode == 0 && i.channel == 1;
        case Row::outStereo:
            return p.status == 3 && p.outMask == both && i.pedalMode == 1 && i.channel == 2;
        case Row::outMonoL:
            return p.status == 3 && p.split && has(p.outMask, left) && i.pedalMode == 1 && i.channel == 0;
        case Row::outMonoR:
            return p.status == 3 && p.split && has(p.outMask, right) && i.pedalMode == 1 && i.channel == 1;
    }
    return false;
}

bool isClickable(Row row, const PedalView& p, const InstanceView& i) noexcept
{
    const bool free = isFree(p, i);
    const bool ticked = isTicked(row, p, i);
    // Rows whose rule is "free, or own and ticked, or (other and rule)".
    const auto rule = [&](bool otherRule) { return free || (i.own ? ticked : otherRule); };

    switch (row)
    {
        case Row::audioStereo:
        case Row::controlStereo:
            // Stereo needs two input channels even on a free pedal, and it cannot be joined on a
            // pedal that another instance uses.
            return i.numInputChannels == 2 && (free || ticked);
        case Row::audioMonoL:
            // Another instance's pedal offers only the missing half. With status 2, split and
            // inMask 2, Mono-L can be clicked and Mono-R cannot; with inMask 3 neither can.
            return rule(p.status == 2 && p.split && has(p.inMask, right) && !has(p.inMask, left));
        case Row::audioMonoR:
            return rule(p.status == 2 && p.split && has(p.inMask, left) && !has(p.inMask, right));
        // Control's mono rows of another instance's pedal only ask that the other channel is taken.
        case Row::controlMonoL:
            return rule(p.status == 1 && p.split && has(p.inMask, right));
        case Row::controlMonoR:
            return rule(p.status == 1 && p.split && has(p.inMask, left));
        case Row::inStereo:
            // Both inputs of another instance's pedal cannot be taken over, so this row needs a
            // free pedal or its own tick.
            return rule(false);
        case Row::inMonoL:
            return rule(p.status == 3 && has(p.inMask, right) && !has(p.inMask, left));
        case Row::inMonoR:
            return rule(p.status == 3 && has(p.inMask, left) && !has(p.inMask, right));
        // The OUT rows are never chosen through a free pedal: OUT joins an IN.
        case Row::outStereo:
            // On another instance's pedal, stereo OUT requires an IN to be present already, which
            // a non-zero inMask shows.
            return i.numOutputChannels == 2 && (i.own ? ownOut(p, i, ticked) : p.status == 3 && p.inMask != 0);
        case Row::outMonoL:
            // Besides an IN, the right half of a split OUT is enough for the left half to join.
            return i.own ? ownOut(p, i, ticked)
                         : p.status == 3 && (p.inMask != 0 || (p.split && has(p.outMask, right)));
        case Row::outMonoR:
            return i.own ? ownOut(p, i, ticked) : p.status == 3;
    }
    return false;
}

bool isSubMenuEnabled(SubMenu subMenu, const PedalView& p, const InstanceView& i) noexcept
{
    // One clickable row is enough to enable a sub-menu, so the search stops at the first.
    const auto any = [&](std::initializer_list<Row> rows)
    {
        for (auto row : rows)
            if (isClickable(row, p, i))
                return true;
        return false;
    };

    switch (subMenu)
    {
        case SubMenu::audio:
            return any({Row::audioStereo, Row::audioMonoL, Row::audioMonoR});
        case SubMenu::control:
            return any({Row::controlStereo, Row::controlMonoL, Row::controlMonoR});
        case SubMenu::in:
            return any({Row::inStereo, Row::inMonoL, Row::inMonoR});
        case SubMenu::out:
            return any({Row::outStereo, Row::outMonoL, Row::outMonoR});
        case SubMenu::pedalboard:
            // The union of the IN and OUT lists above; a row added to either must be added here
            // too, or this sub-menu could stay disabled while that one is enabled.
            return any({Row::inStereo, Row::inMonoL, Row::inMonoR, Row::outStereo, Row::outMonoL, Row::outMonoR});
    }
    return false;
}

//==============================================================================
int resultId(int kind, int block, int mode, int channel) noexcept
{
    // Kind 1, block 3, mode 2, channel 1 gives 1321. Each field has one decimal digit, so mode and
    // channel must stay below 10.
    if (block < 10)
        return 1000 * kind + 100 * block + 10 * mode + channel;
    // Kind 5, block 12, mode 3, channel 0 gives 100000 + 12000 + 500 + 30 = 112530.
    return extendedBlocksBase + 1000 * block + 100 * kind + 10 * mode + channel;
}

std::optional<Choice> decode(int result) noexcept
{
    int kind = 0, block = 0, rest = 0;
    // The largest role id of the short form is 5932 (kind 5, block 9, mode 3, channel 2), so the
    // base separates the two forms without overlap.
    if (result >= extendedBlocksBase)
    {
        const auto value = result - extendedBlocksBase;
        block = value / 1000;
        // For 112530 the value is 12530: block 12, then 125 % 10 gives kind 5, and the rest is 30.
        kind = (value / 100) % 10;
        rest = value % 100;
    }
    else
    {
        kind = result / 1000;
        block = (result % 1000) / 100;
        rest = result % 100;
    }

    // The kind test also filters out the menu's special ids, since 9999 reads as kind 9 and 7777
    // as kind 7. A dismissed JUCE menu returns 0, which is rejected as well.
    if (result <= 0 || (kind != 1 && kind != 5))
        return std::nullopt;

    const int mode = rest / 10;
    const int channel = rest % 10;
    // The kind alone does not prove a role id: 1045 has kind 1 but mode 4, so it is refused here.
    if (mode < 1 || mode > 3 || channel > 2)
        return std::nullopt;

    // Only mode 3 has sides: 5032 decodes to config 1 and 1032 to config 0, while 1022 gives -1.
    const int config = mode == 3 ? (kind == 5 ? 1 : 0) : -1;
    return Choice{block, mode, channel, config};
}

bool isDeselection(const juce::String& ownPedalName, int ownStatus, int ownChannel, const juce::String& chosenName,
                   int mode, int channel)
{
    // An empty name is what the editor's own refreshes pass: the instance's pedal, whichever it is.
    const bool samePedal = chosenName.isEmpty() || chosenName == ownPedalName;
    // The test for an own pedal comes first because an empty chosenName counts as the same pedal;
    // without it, an instance attached to nothing could appear to be letting go of one.
    return ownPedalName.isNotEmpty() && samePedal && ownStatus == mode && ownChannel == channel;
}
} // namespace DeviceMenuRules
