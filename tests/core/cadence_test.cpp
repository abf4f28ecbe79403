// SPDX-License-Identifier: GPL-3.0-or-later
#include "cadence.h"

#include <gtest/gtest.h>

namespace {

using core::cadence::holds;

// One set of timings and the verdict expected; the five numbers stand in the order in which
// holds() takes them.
struct CadenceCase {
    const char* name;
    int check, wakeLead, longestSleep, joinLead, refill;
    bool ok;
};
// Printed by name: the rows have padding that gtest would print as bytes.
void PrintTo(const CadenceCase& row, std::ostream* os) {
    *os << row.name;
}

class Cadence : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(Cadence, HoldsOnlyWhereTheCheckMeetsTheEndInTime) {
    const CadenceCase& c = GetParam();
    EXPECT_EQ(holds(c.check, c.wakeLead, c.longestSleep, c.joinLead, c.refill), c.ok);
}

// The first row takes the shipped constants, so changing one of them to a set that breaks the rule
// fails here. Each failing row differs in a single value from 1, 15, 1000, 25, 500. A check equal
// to the lead (15 and 15) already fails, and a refill of 30 fails although it exceeds either lead
// taken alone.
INSTANTIATE_TEST_SUITE_P(
    Table, Cadence,
    ::testing::Values(CadenceCase{"shipped", core::cadence::checkMs, core::cadence::wakeLeadMs,
                                  core::cadence::longestSleepMs, core::cadence::joinLeadMs,
                                  core::cadence::refillMs, true},
                      CadenceCase{"lead_below_the_pace", 20, 15, 1000, 25, 500, false},
                      CadenceCase{"lead_of_one_tick", 15, 15, 1000, 25, 500, false},
                      CadenceCase{"lead_past_the_join_window", 1, 30, 1000, 25, 500, false},
                      CadenceCase{"sleeps_shorter_than_the_lead", 1, 15, 10, 25, 500, false},
                      CadenceCase{"no_check", 0, 15, 1000, 25, 500, false},
                      CadenceCase{"refilled_inside_the_lead", 1, 15, 1000, 25, 30, false}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
