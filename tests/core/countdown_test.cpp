// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using Events = std::vector<std::string>;

// --- the order of the steps ---------------------------------------------------

// Each row runs `action` after `setup` and lists the calls it makes in order. With
// a failing call, the earlier steps stay done and the later ones are left undone
// (a fake's own change included); -1 lets every call succeed.
struct StepOrder {
    const char* name;
    const char* setup;
    const char* action;
    // Counted from 0 within the action, because the test empties the log after the setup: 3 fails
    // the action's fourth call.
    int failAt;
    Events expected;
    std::int32_t licznik;   // Licznik afterwards
    const char* state;      // Rig::state() afterwards
    // Defaults to open, so just the row whose Open fails has to spell it out.
    bool playerOpen = true; // the player afterwards
};

static void PrintTo(const StepOrder& row, std::ostream* os) {
    *os << row.name;
}

class CountdownSteps : public ::testing::TestWithParam<StepOrder> {};

// Compares the calls and also the state they leave, since a failure halfway must leave exactly
// what the finished steps did.
TEST_P(CountdownSteps, InOrder) {
    const auto& c = GetParam();
    Rig rig;
    rig.run(c.setup);
    rig.log.events.clear();
    // Set after the setup has run and the log is empty; set earlier, it would fail a call of the
    // setup instead.
    rig.log.failAt = c.failAt;
    if (c.failAt < 0)
        EXPECT_NO_THROW(rig.run(c.action));
    else
        EXPECT_THROW(rig.run(c.action), Exception);
    // EventLog::record stores a call before it throws, so the failing call is the last entry of
    // the expected list.
    EXPECT_EQ(rig.log.events, c.expected);
    EXPECT_EQ(rig.countdown.licznik(), c.licznik);
    EXPECT_EQ(rig.state(), c.state);
    EXPECT_EQ(rig.player.open, c.playerOpen);
}

// In the plain counting tick Licznik goes from 0 to 1 and the label shows 600 - 1 = 599. With the
// field at 0 the first tick finds both equal and rings without writing a caption. In "start_timer"
// Button1 is already off when T_Start fails, which leaves the input half locked. In "tick_label"
// the count is 1 although the caption failed, so it is raised before the label is written.
INSTANTIATE_TEST_SUITE_P(
    Table, CountdownSteps,
    ::testing::Values(
        StepOrder{"start", "", "S", -1, {"Button1-", "T_Start+", "C_ZaIle-", "Button2+"}, 0, "Counting"},
        StepOrder{"counting_tick_reads_the_field_twice",
                  "S",
                  "t",
                  -1,
                  {"C_ZaIle?", "C_ZaIle?", "Label4=599"},
                  1,
                  "Counting"},
        StepOrder{"final_tick_starts_the_alarm_then_stops_counting",
                  "=0 S",
                  "t",
                  -1,
                  {"C_ZaIle?", "Play", "T_Dzwiek+", "T_Start-"},
                  0,
                  "Ringing"},
        StepOrder{"stop",
                  "S t",
                  "X",
                  -1,
                  {"C_ZaIle+", "Button1+", "T_Dzwiek-", "Close", "Open"},
                  1,
                  "Counting unlocked"},
        StepOrder{"alarm_start_plays_then_switches_the_check_on",
                  "",
                  "A",
                  -1,
                  {"Play", "T_Dzwiek+"},
                  0,
                  "Button2 off"},
        StepOrder{"alarm_silence_switches_the_check_off_then_closes_then_opens",
                  "A",
                  "Q",
                  -1,
                  {"T_Dzwiek-", "Close", "Open"},
                  0,
                  "Ready"},
        StepOrder{"start_button1", "", "S", 0, {"Button1-"}, 0, "Ready"},
        StepOrder{"start_timer", "", "S", 1, {"Button1-", "T_Start+"}, 0, "input half locked"},
        StepOrder{
            "start_button2", "", "S", 3, {"Button1-", "T_Start+", "C_ZaIle-", "Button2+"}, 0, "Button2 off"},
        // Licznik is zeroed last: a Start that fails leaves the count as it was.
        StepOrder{"failed_start_keeps_the_count",
                  "S t t X",
                  "S",
                  3,
                  {"Button1-", "T_Start+", "C_ZaIle-", "Button2+"},
                  2,
                  "Counting"},
        StepOrder{"stop_field", "S", "X", 0, {"C_ZaIle+"}, 0, "Counting"},
        StepOrder{
            "stop_repeat_timer", "S", "X", 2, {"C_ZaIle+", "Button1+", "T_Dzwiek-"}, 0, "Counting unlocked"},
        StepOrder{"stop_open",
                  "S",
                  "X",
                  4,
                  {"C_ZaIle+", "Button1+", "T_Dzwiek-", "Close", "Open"},
                  0,
                  "Counting unlocked",
                  false},
        StepOrder{"tick_label", "S", "t", 2, {"C_ZaIle?", "C_ZaIle?", "Label4=599"}, 1, "Counting"},
        StepOrder{"alarm_repeat_timer", "=0 S", "t", 2, {"C_ZaIle?", "Play", "T_Dzwiek+"}, 0, "Counting"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- every transition of the state table --------------------------------------

struct Transition {
    // A row needs one '|' in its script: the steps left of it reach the state `before`, those
    // right of it are the event under test.
    const char* name;
    const char* script; // reaches the state, then the event
    const char* before;
    const char* after;
};

static void PrintTo(const Transition& row, std::ostream* os) {
    *os << row.name;
}

class CountdownStates : public ::testing::TestWithParam<Transition> {};

// Runs both halves on the same Rig and checks the state in between, so a setup that misses its
// state is reported as such and not as a wrong move.
TEST_P(CountdownStates, Move) {
    const auto& c = GetParam();
    Rig rig;
    std::string script = c.script;
    // A script that starts with the bar gives an empty first half, which runs no steps. Without a
    // bar, find returns npos, npos + 1 wraps to 0 and the whole script would run twice.
    const auto bar = script.find('|');
    rig.run(script.substr(0, bar));
    EXPECT_EQ(rig.state(), c.before);
    rig.run(script.substr(bar + 1));
    EXPECT_EQ(rig.state(), c.after);
}

// Stop leaves T_Start on, hence the "unlocked" states: the input is free again while the count
// goes on. In "counting_final" the first tick raises Licznik to 1 and the second finds it equal to
// the field, so it rings. Start does not touch T_Dzwiek, which is how "Counting while ringing"
// comes about.
INSTANTIATE_TEST_SUITE_P(
    Table, CountdownStates,
    ::testing::Values(
        Transition{"ready_start", "|S", "Ready", "Counting"},
        Transition{"counting_stop", "S|X", "Counting", "Counting unlocked"},
        Transition{"counting_tick", "S|t", "Counting", "Counting"},
        Transition{"counting_final", "=1 S t|t", "Counting", "Ringing"},
        Transition{"ringing_stop", "=0 S t|X", "Ringing", "Stopped"},
        Transition{"stopped_start", "=0 S t X|S", "Stopped", "Counting"},
        Transition{"stopped_stop", "=0 S t X|X", "Stopped", "Stopped"},
        Transition{"unlocked_start", "S X|S", "Counting unlocked", "Counting"},
        Transition{"unlocked_stop", "S X|X", "Counting unlocked", "Counting unlocked"},
        Transition{"unlocked_tick", "S X|t", "Counting unlocked", "Counting unlocked"},
        Transition{"unlocked_final", "=1 S X t|t", "Counting unlocked", "Ringing unlocked"},
        Transition{"ringing_unlocked_start", "=0 S X t|S", "Ringing unlocked", "Counting while ringing"},
        Transition{"ringing_unlocked_stop", "=0 S X t|X", "Ringing unlocked", "Stopped"},
        Transition{"while_ringing_stop", "=0 S X t =5 S|X", "Counting while ringing", "Counting unlocked"},
        Transition{"while_ringing_tick", "=0 S X t =5 S|t", "Counting while ringing",
                   "Counting while ringing"},
        Transition{"while_ringing_final", "=0 S X t S|t", "Counting while ringing", "Ringing"}),
    [](const auto& row) { return std::string(row.param.name); });

// The first tick rings, Start turns counting on again with the alarm still going, and the second
// tick finds 0 equal to 0 and plays once more.
TEST(Countdown, FinalTickWhileRingingPlaysAgain) {
    Rig rig;
    rig.run("=0 S X t S t");
    EXPECT_EQ(rig.player.plays, 2);
}

// --- the course of a countdown ------------------------------------------------

struct Course {
    // A whole countdown from a given field value, judged by the captions it writes and the tick at
    // which it rings.
    const char* name;
    std::int32_t seconds;
    int ticks;
    Events firstCaptions; // the first captions written, in order
    std::string lastCaption;
    std::size_t captions; // how many were written
    int alarmTick;        // the tick that starts the alarm, 0 for none
};

static void PrintTo(const Course& row, std::ostream* os) {
    *os << row.name;
}

class CountdownCourse : public ::testing::TestWithParam<Course> {};

// Ticks are numbered from 1. Once the alarm has stopped T_Start, Rig::run ignores further ticks,
// so extra ones change nothing.
TEST_P(CountdownCourse, LabelAndAlarm) {
    const auto& c = GetParam();
    Rig rig;
    rig.field.number = c.seconds;
    rig.run("S");
    int alarmTick = 0;
    for (int tick = 1; tick <= c.ticks; ++tick) {
        rig.run("t");
        // Keeps the first tick at which a Play was counted; later rounds must not overwrite it.
        if (rig.player.plays > 0 && alarmTick == 0) alarmTick = tick;
    }
    // Asserted, not just expected: the range built below would run past the end of a history that
    // is too short.
    ASSERT_EQ(rig.label.history.size(), c.captions);
    EXPECT_EQ(Events(rig.label.history.begin(),
                     rig.label.history.begin() + static_cast<long>(c.firstCaptions.size())),
              c.firstCaptions);
    EXPECT_EQ(rig.label.caption, c.lastCaption);
    EXPECT_EQ(alarmTick, c.alarmTick);
    // The final tick is what switches counting off, so T_Start stays on exactly when no alarm
    // came.
    EXPECT_EQ(rig.tStart.enabled, c.alarmTick == 0);
}

// With 600, tick n writes 600 - n up to "0" at tick 600, and tick 601 rings without a caption.
// With -5 the count moves away from the field, and after 50 ticks the label reads -5 - 50 = -55.
// INT_MIN - 1 must wrap to 2147483647, not overflow. With 0 nothing is written, and "0" is the
// label's starting text.
INSTANTIATE_TEST_SUITE_P(
    Table, CountdownCourse,
    ::testing::Values(
        Course{"default_600", 600, 601, {"599", "598"}, "0", 600, 601}, Course{"one", 1, 2, {"0"}, "0", 1, 2},
        Course{"zero_keeps_the_label", 0, 1, {}, "0", 0, 1},
        Course{"minus_five_never_rings", -5, 50, {"-6", "-7", "-8"}, "-55", 50, 0},
        Course{"int_min_wraps", INT_MIN, 3, {"2147483647", "2147483646"}, "2147483645", 3, 0},
        Course{"int_max_counts_down", INT_MAX, 2, {"2147483646", "2147483645"}, "2147483645", 2, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Stop during a countdown, then the field changed ---------------------------

struct AfterStop {
    // A script with a Stop in mid-count, and where the label, the alarm and the counting must
    // stand at its end.
    const char* name;
    std::string script;
    std::string caption;
    int plays;
    bool counting;
};

static void PrintTo(const AfterStop& row, std::ostream* os) {
    *os << row.name;
}

class CountdownAfterStop : public ::testing::TestWithParam<AfterStop> {};

// Each step brings its own leading space, so the result can be appended to a script as it is:
// ticks(2) is " t t".
static std::string ticks(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += " t";
    return s;
}

TEST_P(CountdownAfterStop, GoesOn) {
    const auto& c = GetParam();
    Rig rig;
    rig.run(c.script);
    EXPECT_EQ(rig.label.caption, c.caption);
    EXPECT_EQ(rig.player.plays, c.plays);
    EXPECT_EQ(rig.tStart.enabled, c.counting);
}

// "lowered_below_count" has counted 100 when the field drops to 50; 102 more ticks give 50 - 202 =
// -152, and the count can no longer meet the field. "raised" reaches 150 after 50 more ticks and
// shows 0, and the 51st rings. "start_again" shows 599 because Start sets the count back to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CountdownAfterStop,
    ::testing::Values(
        // the alarm comes at the same tick as without Stop
        AfterStop{"stop_only", "=5 S t t X" + ticks(3), "0", 0, true},
        AfterStop{"stop_only_rings", "=5 S t t X" + ticks(4), "0", 1, false},
        AfterStop{"lowered_below_count", "S" + ticks(100) + " X =50 t t" + ticks(100), "-152", 0, true},
        AfterStop{"raised", "S" + ticks(100) + " X =150" + ticks(50), "0", 0, true},
        AfterStop{"raised_rings", "S" + ticks(100) + " X =150" + ticks(51), "0", 1, false},
        // an emptied field reads as 0, which lies below the count
        AfterStop{"emptied", "S" + ticks(100) + " X =0 t" + ticks(20), "-121", 0, true},
        AfterStop{"start_again", "S" + ticks(10) + " X S t", "599", 0, true}),
    [](const auto& row) { return std::string(row.param.name); });

// --- a Play that fails ---------------------------------------------------------

TEST(Countdown, FailingPlayIsRetriedOnEveryTick) {
    Rig rig;
    // Three ticks bring the count to 3 and the label to 0, so each tick from here on is a final
    // one.
    rig.run("=3 S t t t");
    ASSERT_EQ(rig.label.caption, "0");
    rig.player.open = false; // as after a reopen that failed
    const auto captions = rig.label.history.size();
    for (int attempt = 0; attempt < 3; ++attempt) {
        rig.log.events.clear();
        try {
            rig.run("t");
            ADD_FAILURE() << "Play did not throw";
        } catch (const EMCIDeviceError& e) {
            EXPECT_EQ(e.Message(), "No MCI device open");
        }
        // A single read of the field means the tick took the alarm's branch, and nothing follows
        // the Play that failed.
        EXPECT_EQ(rig.log.events, (Events{"C_ZaIle?", "Play"}));
        EXPECT_FALSE(rig.tDzwiek.enabled);
        // T_Start is switched off only after the alarm has started, so a failure leaves it on and
        // the next tick tries again.
        EXPECT_TRUE(rig.tStart.enabled);
    }
    // The retries neither write a caption nor raise the count; otherwise the count would pass the
    // field and the alarm would never be tried again.
    EXPECT_EQ(rig.label.history.size(), captions);
    EXPECT_EQ(rig.countdown.licznik(), 3);
}
