// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The alarm's cadence: how the repeat check meets the end of the sound in time to write the
// next copy behind it without a gap, and how seldom the process wakes meanwhile. Five numbers
// in four layers, read together here:
//
//   T_Dzwiek's Interval (the form, res/form1.dfm)          checkMs
//   a paced timer wakes this long before what falls due   wakeLeadMs     (TTimer's Pacer)
//   and sleeps no longer than                             longestSleepMs
//   Position reads the end this long before it is heard   joinLeadMs     (the sound server output)
//   the stream is refilled, and its timing asked for,     refillMs       (the sound server output)
//   in steps of this much sound
//
// The timer sleeps until the end is wakeLeadMs away, then ticks every checkMs. Position
// reaches Length once the end is within joinLeadMs, so the first tick after the sleep usually
// finds it there and writes the next copy, with some wakeLeadMs of the sound still to be heard;
// the ticks at checkMs are for a wake-up that came early. The sleep may be long because what is
// heard cannot run ahead of real time: the end is never nearer than Position says, unless a
// timing report corrects it. A report comes with every refill, so the longest sleep bounds how
// late such a correction (a server that lowered its latency) is seen. The lead must leave the
// check several ticks before the end, and must not be longer than the join lead, or the check
// wakes before Position can read the end. The stream holds more than the join lead ahead, so
// the sound's last frames are written before its end is near.
namespace core::cadence {

inline constexpr int checkMs = 1;
inline constexpr int wakeLeadMs = 15;
inline constexpr int longestSleepMs = 1000;
inline constexpr int joinLeadMs = 25;
inline constexpr int refillMs = 500;

// The check ticks at least this often within the lead: one late tick still finds sound queued.
inline constexpr int ticksWithinLead = 4;

constexpr bool holds(int check, int wakeLead, int longestSleep, int joinLead, int refill) {
    return check > 0 && check * ticksWithinLead <= wakeLead && wakeLead <= joinLead &&
           wakeLead < longestSleep && joinLead + wakeLead < refill;
}

static_assert(holds(checkMs, wakeLeadMs, longestSleepMs, joinLeadMs, refillMs),
              "the alarm's cadence does not hold");

} // namespace core::cadence
