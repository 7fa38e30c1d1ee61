#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The rules of the device menu: which role rows of a pedal's block can be chosen and which are
    ticked, which sub-menus are enabled, and the result ids that carry a choice. Pure functions of
    what the menu reads when it opens (message thread), so that every case is a row of a table.
*/
namespace DeviceMenuRules
{
/** What the menu reads of one pedal. */
struct PedalView
{
    int clients = 0;    // instances attached to it
    int status = 0;     // its driver's Mode
    bool split = false; // its controller's split flag
    juce::uint8 inMask = 0, outMask = 0;
};

/** What the menu reads of this instance, for that pedal. */
struct InstanceView
{
    bool own = false;   // the instance's pedal is this one
    int channel = -1;   // ChannelSetting
    int pedalMode = -1; // PedalModeConfig of its client, -1 outside Pedalboard
    int numInputChannels = 2, numOutputChannels = 2;
};

enum class Row
{
    audioStereo,
    audioMonoL,
    audioMonoR,
    controlStereo,
    controlMonoL,
    controlMonoR,
    inStereo,
    inMonoL,
    inMonoR,
    outStereo,
    outMonoL,
    outMonoR
};

/** The sub-menus of a block, numbered as getSubMenuClickable takes them. */
enum class SubMenu
{
    audio = 0,
    control = 1,
    pedalboard = 2,
    in = 3,
    out = 4
};

struct RowInfo
{
    const char* text;
    int width;
    int kind;    // 1, or 5 for the OUT rows
    int mode;    // Mode
    int channel; // ChannelSetting
};

RowInfo describe(Row row) noexcept;

/** The row a MENU_DEVICE_OPTIONS value names (2, 3, 6, 7, 12 to 16); nothing for other values. */
std::optional<Row> rowForOption(int option) noexcept;

bool isTicked(Row row, const PedalView& pedal, const InstanceView& instance) noexcept;
bool isClickable(Row row, const PedalView& pedal, const InstanceView& instance) noexcept;
bool isSubMenuEnabled(SubMenu subMenu, const PedalView& pedal, const InstanceView& instance) noexcept;

//==============================================================================
constexpr int notChosenId = 9999;
constexpr int disconnectId = 7777;
/** Where the ids of the blocks beyond the tenth start (see resultId). */
constexpr int extendedBlocksBase = 100000;

/** The id of a role row: 1000·kind + 100·block + 10·mode + channel for the first ten blocks.
    From the eleventh block on that form would run into the next kind (block 10 of kind 1 would
    read as kind 2), so those blocks use extendedBlocksBase + 1000·block + 100·kind + 10·mode +
    channel, above every other id of the menu. */
int resultId(int kind, int block, int mode, int channel) noexcept;

/** A role choice as a result id carries it. */
struct Choice
{
    int block, mode, channel;
    int pedalModeConfig; // 1 OUT, 0 IN, -1 outside Pedalboard
};

/** The choice a result id carries; nothing for ids that are not role rows. */
std::optional<Choice> decode(int result) noexcept;

/** Whether choosing (name, mode, channel) lets go of the instance's pedal instead of attaching:
    only a choice of its own role on its own pedal does (an empty name stands for its own pedal).
    A choice on another pedal moves to that pedal. */
bool isDeselection(const juce::String& ownPedalName, int ownStatus, int ownChannel, const juce::String& chosenName,
                   int mode, int channel);
} // namespace DeviceMenuRules
