// SPDX-License-Identifier: GPL-3.0-or-later
#include "cadence.h"

#include <gtest/gtest.h>

namespace {

using core::cadence::holds;

struct CadenceCase {
    const char* name;
    int check, wakeLead, longestSleep, joinLead;
    bool ok;
};

class Cadence : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(Cadence, HoldsOnlyWhereTheCheckMeetsTheEndInTime) {
    const CadenceCase& c = GetParam();
    EXPECT_EQ(holds(c.check, c.wakeLead, c.longestSleep, c.joinLead), c.ok);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cadence,
    ::testing::Values(CadenceCase{"shipped", core::cadence::checkMs, core::cadence::wakeLeadMs,
                                  core::cadence::longestSleepMs, core::cadence::joinLeadMs, true},
                      CadenceCase{"lead_below_the_pace", 20, 15, 100, 25, false},
                      CadenceCase{"lead_of_one_tick", 15, 15, 100, 25, false},
                      CadenceCase{"lead_past_the_join_window", 1, 30, 100, 25, false},
                      CadenceCase{"sleeps_shorter_than_the_lead", 1, 15, 10, 25, false},
                      CadenceCase{"no_check", 0, 15, 100, 25, false}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
