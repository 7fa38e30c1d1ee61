#pragma once

/** The role of an instance on a pedal, and the driver's status. The connect requests carry it as
    their sub-command. */
enum Mode : int
{
    modeNone = 0,
    modeControl = 1,
    modeAudio = 2,
    modePedalboard = 3
};

/** Which pedal channels an instance uses; as a bit mask it is the setting + 1. */
enum ChannelSetting : int
{
    channelNone = -1,
    channelMonoLeft = 0,
    channelMonoRight = 1,
    channelStereo = 2
};
