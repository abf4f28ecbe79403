// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The alarm's cadence: how the repeat check meets the end of the sound in time to write the
// next copy behind it without a gap. Four numbers in four layers, read together here:
//
//   T_Dzwiek's Interval (the form, res/form1.dfm)         checkMs
//   a paced timer wakes this long before what falls due  wakeLeadMs   (TTimer's Pacer)
//   and sleeps no longer than                            longestSleepMs
//   Position reads the end this long before it is heard  joinLeadMs   (the sound server output)
//
// The timer sleeps until the end is wakeLeadMs away, then ticks every checkMs. Position
// reaches Length once the end is within joinLeadMs, and the check then writes the next copy:
// with wakeLeadMs or less of the sound still to be heard. So the check must tick several times
// within the lead, and must not wake later than the stream's join window opens: a lead below
// the check's pace, or above the join lead, makes gaps that only a recording hears.
namespace core::cadence {

inline constexpr int checkMs = 1;
inline constexpr int wakeLeadMs = 15;
inline constexpr int longestSleepMs = 100;
inline constexpr int joinLeadMs = 25;

// The check ticks at least this often within the lead: one late tick still finds sound queued.
inline constexpr int ticksWithinLead = 4;

constexpr bool holds(int check, int wakeLead, int longestSleep, int joinLead) {
    return check > 0 && check * ticksWithinLead <= wakeLead && wakeLead <= joinLead &&
           wakeLead < longestSleep;
}

static_assert(holds(checkMs, wakeLeadMs, longestSleepMs, joinLeadMs), "the alarm's cadence does not hold");

} // namespace core::cadence
