// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes.h"

#include <gtest/gtest.h>

using Events = std::vector<std::string>;

// One row of the repeat check: what the fake player will report and whether the check must answer
// with Play.
struct RepeatCase {
    const char* name;
    std::int32_t position;
    std::int32_t length;
    bool replays;
};

// GoogleTest finds this by argument type and prints the row's name in failure messages instead of
// its raw bytes.
static void PrintTo(const RepeatCase& row, std::ostream* os) {
    *os << row.name;
}

class AlarmRepeat : public ::testing::TestWithParam<RepeatCase> {};

// The timer method is called directly, so it does not matter that T_Dzwiek is off in a fresh Rig.
// FakePlayer::Play leaves the position alone, so a row at the end must replay on all three ticks.
TEST_P(AlarmRepeat, ReplaysOnlyAtTheEnd) {
    const auto& c = GetParam();
    Rig rig;
    rig.player.position = c.position;
    rig.player.length = c.length;
    for (int tick = 0; tick < 3; ++tick) {
        // Cleared per tick, so a call made in one tick cannot make up for one missing in the next.
        rig.log.events.clear();
        rig.alarm.T_DzwiekTimer();
        Events expected{"Position", "Length"};
        if (c.replays) expected.push_back("Play");
        EXPECT_EQ(rig.log.events, expected);
    }
    EXPECT_EQ(rig.player.plays, c.replays ? 3 : 0);
}

// The test is equality, not "at or past": 1001 of 1000 stays silent, while 0 of 0 plays.
INSTANTIATE_TEST_SUITE_P(Table, AlarmRepeat,
                         ::testing::Values(RepeatCase{"at_the_end", 1000, 1000, true},
                                           RepeatCase{"still_playing", 999, 1000, false},
                                           RepeatCase{"at_the_start", 0, 1000, false},
                                           RepeatCase{"past_the_end", 1001, 1000, false},
                                           RepeatCase{"empty_sound", 0, 0, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The order of start and silence is in the step table of countdown_test.cpp.

TEST(AlarmLoop, FailedReopenLeavesThePlayerClosedAndTheNextAlarmFails) {
    Rig rig;
    rig.run("=0 S t");
    ASSERT_TRUE(rig.tDzwiek.enabled);
    rig.player.failOpen = true;
    // Open is the last step of Stop, so by the time it throws the player is closed, the check is
    // off and the field is unlocked.
    EXPECT_THROW(rig.run("X"), EMCIDeviceError);
    EXPECT_FALSE(rig.player.open);
    EXPECT_FALSE(rig.tDzwiek.enabled);
    EXPECT_TRUE(rig.field.enabled);

    rig.run("S");
    rig.log.events.clear();
    try {
        rig.run("t");
        ADD_FAILURE() << "the alarm started on a closed player";
    } catch (const EMCIDeviceError& e) {
        EXPECT_EQ(e.Message(), "No MCI device open");
    }
    // Play throws before the step that switches T_Dzwiek on, so no check runs on a closed player.
    EXPECT_EQ(rig.log.events, (Events{"C_ZaIle?", "Play"}));
    EXPECT_FALSE(rig.tDzwiek.enabled);

    // A Stop that can open the sound again brings the alarm back.
    rig.player.failOpen = false;
    rig.run("X t");
    EXPECT_TRUE(rig.tDzwiek.enabled);
    // One Play from the first alarm and one from this tick; the failed one was logged but not
    // counted.
    EXPECT_EQ(rig.player.plays, 2);
}
