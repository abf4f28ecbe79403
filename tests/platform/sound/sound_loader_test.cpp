// SPDX-License-Identifier: GPL-3.0-or-later
// The sound stack's module, loaded as the program loads it: the first place that holds it wins,
// and where none does, or what is there is no module of ours, the player's Open says why.
#include "exceptions.h"
#include "sound_file.h"
#include "sound_loader.h"
#include "sound_player.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The module's output starts connecting as it loads: to no sound server at all, here.
class SoundLoader : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("PULSE_SERVER", "unix:/nonexistent/czasomierzak-test", 1); }
};

struct Refusal {
    const char* name;
    std::vector<std::string> modules;
    std::vector<std::string> said; // in the error's text
};

TEST_F(SoundLoader, WithoutAModuleOpenSaysWhyEveryPlaceFailed) {
    const std::vector<Refusal> table = {
        {"nothing to try", {}, {"no place to look for it"}},
        {"missing", {"/nonexistent/czasomierzak-sound.so"}, {"/nonexistent/czasomierzak-sound.so"}},
        {"not a shared object", {SHIPPED_SOUND}, {SHIPPED_SOUND}},
        {"not ours", {"libm.so.6"}, {"libm.so.6 has no entry czasomierzak_sound_stack_1"}},
        {"each place",
         {"/nonexistent/a.so", "/nonexistent/b.so"},
         {"/nonexistent/a.so", "; ", "/nonexistent/b.so"}},
    };
    for (const Refusal& row : table) {
        SCOPED_TRACE(row.name);
        SoundPlayer player{sound::loadEarly(row.modules)};
        player.FileName = SHIPPED_SOUND;
        try {
            player.Open();
            ADD_FAILURE() << "opened";
        } catch (const EMCIDeviceError& e) {
            const std::string text = e.Message();
            EXPECT_EQ(text.rfind("Cannot load the sound module: ", 0), 0u) << text;
            for (const std::string& part : row.said)
                EXPECT_NE(text.find(part), std::string::npos) << text;
        }
        EXPECT_FALSE(player.isOpen());
    }
}

TEST_F(SoundLoader, TheFirstPlaceThatHoldsTheModuleGivesTheStack) {
    const sound::Stack stack = sound::loadEarly({"/nonexistent/czasomierzak-sound.so", SOUND_MODULE});
    const auto loaded = stack.open(SHIPPED_SOUND);
    const auto linked = sound::openSoundFile(SHIPPED_SOUND);
    EXPECT_EQ(loaded->rate(), linked->rate());
    EXPECT_EQ(loaded->channels(), linked->channels());
    EXPECT_EQ(loaded->frames(), linked->frames());
    EXPECT_GT(loaded->frames(), 0);
    // Its own refusals come through as ours.
    EXPECT_THROW(stack.open("/nonexistent/syrena.mp3"), EMCIDeviceError);
}

} // namespace
