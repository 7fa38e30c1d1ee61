/*
 * Checks the rules behind a device menu as plain functions, with no menu shown. The sharing test
 * turns rule results into strings of x and dots and compares them with a table. The id test runs
 * both ways: known ids to their parts, and rows through describe, resultId and decode back to the
 * same parts. The rest covers option values and when a choice means letting go of the pedal.
 */
#include "DeviceMenuRules.h"

#include <gtest/gtest.h>

#include <set>

using namespace DeviceMenuRules;

namespace
{
// Position in this list is position in the expected strings, so moving a row changes what they
// mean. The id round trip walks the same list.
constexpr Row allRows[] = {Row::audioStereo,  Row::audioMonoL,   Row::audioMonoR, Row::controlStereo,
                           Row::controlMonoL, Row::controlMonoR, Row::inStereo,   Row::inMonoL,
                           Row::inMonoR,      Row::outStereo,    Row::outMonoL,   Row::outMonoR};

/** One character per row, in allRows order (Audio S L R, Control S L R, IN S L R, OUT S L R). */
std::string pattern(bool (*rule)(Row, const PedalView&, const InstanceView&), const PedalView& p, const InstanceView& i)
{
    std::string s;
    for (auto row : allRows)
    {
        // A space goes before each group but the first, so twelve rows become 15 characters, such
        // as "xxx xxx xxx ...".
        if (row == Row::controlStereo || row == Row::inStereo || row == Row::outStereo)
            s += ' ';
        s += rule(row, p, i) ? 'x' : '.';
    }
    return s;
}

std::string subMenus(const PedalView& p, const InstanceView& i)
{
    std::string s;
    for (auto sub : {SubMenu::audio, SubMenu::control, SubMenu::pedalboard, SubMenu::in, SubMenu::out})
        s += isSubMenuEnabled(sub, p, i) ? 'x' : '.';
    return s;
}
} // namespace

TEST(DeviceMenu, RowsAreClickableAndTickedByTheSharingState)
{
    struct Case
    {
        const char* what;
        // n counts the instances on the pedal, this one included; S is their shared mode (1
        // Control, 2 Audio, 3 Pedalboard). In the masks 1 is left, 2 right, 3 both. Only in mode 3
        // do the two differ, as IN and OUT instances take channels separately.
        PedalView pedal;       // n, S, split, inMask, outMask
        // ch is 0 left, 1 right, 2 stereo, -1 none; pm is 0 for IN, 1 for OUT, -1 otherwise. A
        // single input closes the stereo rows of Audio and Control but not of IN; a single output
        // closes OUT stereo.
        InstanceView self;     // own, ch, pm, inputs, outputs
        const char* clickable; // Audio S L R, Control S L R, IN S L R, OUT S L R
        // A tick needs own to be true. The ticked row is clickable too, so that picking it again
        // can let the pedal go.
        const char* ticked;
        // In these cases a sub-menu is open exactly when one of its rows is clickable, and
        // Pedalboard when an IN or OUT row is.
        const char* subMenus; // Audio, Control, Pedalboard, IN, OUT
    };
    // "another holds Audio mono right" has mode 2 and masks 2: the mode is fixed and only the left
    // channel is free, which leaves Audio L alone, ".x. ... ... ...". OUT rows need an instance on
    // IN, so a free pedal shows none; a sole OUT mono left instance keeps just its own OUT row
    // while all other roles are open to it.
    const Case cases[] = {
        {"a free pedal", {0, 0, false, 0, 0}, {false, -1, -1, 2, 2}, "xxx xxx xxx ...", "... ... ... ...", "xxxx."},
        {"a free pedal, mono input bus",
         {0, 0, false, 0, 0},
         {false, -1, -1, 1, 2},
         ".xx .xx xxx ...",
         "... ... ... ...",
         "xxxx."},
        {"alone on it in Audio stereo",
         {1, 2, false, 3, 3},
         {true, 2, -1, 2, 2},
         "xxx xxx xxx ...",
         "x.. ... ... ...",
         "xxxx."},
        {"another holds Audio mono right",
         {1, 2, true, 2, 2},
         {false, -1, -1, 2, 2},
         ".x. ... ... ...",
         "... ... ... ...",
         "x...."},
        {"another holds Audio mono left",
         {1, 2, true, 1, 1},
         {false, -1, -1, 2, 2},
         "..x ... ... ...",
         "... ... ... ...",
         "x...."},
        {"another holds Control mono left",
         {1, 1, true, 1, 1},
         {false, -1, -1, 2, 2},
         "... ..x ... ...",
         "... ... ... ...",
         ".x..."},
        // Control's mono rows only ask that the other channel is taken: with both taken, both show.
        {"two others hold Control mono left and right",
         {2, 1, true, 3, 3},
         {false, -1, -1, 2, 2},
         "... .xx ... ...",
         "... ... ... ...",
         ".x..."},
        {"another is IN stereo",
         {1, 3, false, 3, 0},
         {false, -1, -1, 2, 2},
         "... ... ... xxx",
         "... ... ... ...",
         "..x.x"},
        {"another is IN stereo, mono output bus",
         {1, 3, false, 3, 0},
         {false, -1, -1, 2, 1},
         "... ... ... .xx",
         "... ... ... ...",
         "..x.x"},
        {"another is IN on the right",
         {1, 3, true, 2, 0},
         {false, -1, -1, 2, 2},
         "... ... .x. xxx",
         "... ... ... ...",
         "..xxx"},
        {"self is IN stereo beside an OUT",
         {2, 3, false, 3, 3},
         {true, 2, 0, 2, 2},
         "... ... x.. ...",
         "... ... x.. ...",
         "..xx."},
        {"self is OUT stereo beside an IN",
         {2, 3, false, 3, 3},
         {true, 2, 1, 2, 2},
         "... ... ... xxx",
         "... ... ... x..",
         "..x.x"},
        {"self is OUT mono right beside an IN",
         {2, 3, true, 3, 2},
         {true, 1, 1, 2, 2},
         "... ... ... xxx",
         "... ... ... ..x",
         "..x.x"},
        {"self alone as OUT mono left",
         {1, 3, true, 0, 1},
         {true, 0, 1, 2, 2},
         "xxx xxx xxx .x.",
         "... ... ... .x.",
         "xxxxx"},
        // Mono rows of a free pedal need no other instance.
        {"self alone in Control mono right",
         {1, 1, true, 2, 2},
         {true, 1, -1, 2, 2},
         "xxx xxx xxx ...",
         "... ..x ... ...",
         "xxxx."},
        {"another pedal of this instance's, held by one other in Audio stereo",
         {1, 2, false, 3, 3},
         {false, -1, -1, 2, 2},
         "... ... ... ...",
         "... ... ... ...",
         "....."},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pattern(&isClickable, c.pedal, c.self), c.clickable);
        EXPECT_EQ(pattern(&isTicked, c.pedal, c.self), c.ticked);
        EXPECT_EQ(subMenus(c.pedal, c.self), c.subMenus);
    }
}

TEST(DeviceMenu, OptionValuesNameTheirRowsAndNothingElse)
{
    // Of the stereo rows only OUT's has an option here; values in the gaps, such as 4, 5 and 11,
    // must give no row.
    const std::pair<int, Row> named[] = {{2, Row::audioMonoL},   {3, Row::audioMonoR}, {6, Row::controlMonoL},
                                         {7, Row::controlMonoR}, {12, Row::inMonoL},   {13, Row::inMonoR},
                                         {14, Row::outStereo},   {15, Row::outMonoL},  {16, Row::outMonoR}};
    for (const auto& [option, row] : named)
        EXPECT_EQ(rowForOption(option), row) << option;
    for (int option : {-1, 0, 1, 4, 5, 8, 11, 17, 100})
        EXPECT_FALSE(rowForOption(option).has_value()) << option;
}

TEST(DeviceMenu, ResultIdsCarryTheChoiceForAnyNumberOfPedals)
{
    struct Case
    {
        int id;
        bool choice;
        int block, mode, channel, config;
    };
    // The digits are kind, block, mode and channel: 5132 is 5 * 1000 + 1 * 100 + 3 * 10 + 2, so
    // OUT, second pedal, mode 3, stereo. config is -1 outside mode 3, else 0 for IN and 1 for OUT.
    const Case cases[] = {
        {1022, true, 0, 2, 2, -1}, // Audio Stereo, first pedal
        {1111, true, 1, 1, 1, -1}, // Control Mono-R, second pedal
        {1030, true, 0, 3, 0, 0},  // IN L (Mono)
        {5132, true, 1, 3, 2, 1},  // OUT Stereo, second pedal
        {1932, true, 9, 3, 2, 0},  // the tenth pedal keeps the short form
        {0, false, 0, 0, 0, 0},    {9999, false, 0, 0, 0, 0}, {7777, false, 0, 0, 0, 0}, {2006, false, 0, 0, 0, 0},
        {2007, false, 0, 0, 0, 0}, {3000, false, 0, 0, 0, 0}, {3001, false, 0, 0, 0, 0}, {-5, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        const auto decoded = decode(c.id);
        ASSERT_EQ(decoded.has_value(), c.choice) << c.id;
        if (!c.choice)
            continue;
        EXPECT_EQ(decoded->block, c.block) << c.id;
        EXPECT_EQ(decoded->mode, c.mode) << c.id;
        EXPECT_EQ(decoded->channel, c.channel) << c.id;
        EXPECT_EQ(decoded->pedalModeConfig, c.config) << c.id;
    }

    // Every row of every block, up to far more pedals than anyone attaches: ids differ from each
    // other and from the fixed ids, and read back as what they carry.
    std::set<int> seen{9999, 7777, 2001, 2002, 2003, 2006, 2007, 3000, 3001};
    // Forty blocks go past the ten that the single hundreds digit can hold, so the 480 ids also
    // cover the form used beyond it.
    for (int block = 0; block < 40; ++block)
        for (auto row : allRows)
        {
            const auto info = describe(row);
            const auto id = resultId(info.kind, block, info.mode, info.channel);
            EXPECT_TRUE(seen.insert(id).second) << "block " << block << " id " << id;
            const auto decoded = decode(id);
            ASSERT_TRUE(decoded.has_value()) << id;
            EXPECT_EQ(decoded->block, block);
            EXPECT_EQ(decoded->mode, info.mode);
            EXPECT_EQ(decoded->channel, info.channel);
            EXPECT_EQ(decoded->pedalModeConfig, info.mode == 3 ? (info.kind == 5 ? 1 : 0) : -1);
        }
    // The round trip would pass with any consistent numbering; these two pin the actual numbers.
    EXPECT_EQ(resultId(1, 0, 2, 2), 1022);
    EXPECT_EQ(resultId(5, 1, 3, 2), 5132);
}

TEST(DeviceMenu, OnlyTheOwnRoleOnTheOwnPedalDeselects)
{
    struct Case
    {
        const char* what;
        const char* own;
        int status, channel;
        const char* chosen;
        int mode, chosenChannel;
        bool deselects;
    };
    // Pedal, mode and channel must all match, except in the last case: an empty chosen name with
    // mode 0 and channel -1 deselects although the names differ. An empty own name with a real
    // pedal chosen does not.
    const Case cases[] = {
        {"its ticked row", "KVO-0001", 2, 2, "KVO-0001", 2, 2, true},
        {"another role on its pedal", "KVO-0001", 2, 2, "KVO-0001", 1, 2, false},
        {"other channels on its pedal", "KVO-0001", 2, 2, "KVO-0001", 2, 0, false},
        {"the same role on another pedal moves there", "KVO-0001", 2, 2, "KVO-0002", 2, 2, false},
        {"no pedal of its own", "", 0, -1, "KVO-0001", 2, 2, false},
        {"the editor's refresh of a lost client", "KVO-0001", 0, -1, "", 0, -1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDeselection(c.own, c.status, c.channel, c.chosen, c.mode, c.chosenChannel), c.deselects) << c.what;
}
