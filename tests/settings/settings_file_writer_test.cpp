#include "settings/settings_file_writer.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "settings/store.h"
#include "support/temp_dir.h"

namespace quorvel::settings {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;
using quorvel::testing::write_bytes;

// Stands in for the system's move: answers from a script, then moves for real.
struct ScriptedMove {
    explicit ScriptedMove(std::vector<MoveOutcome> script = {}) : answers(std::move(script)) {}

    // Outcomes handed out one per call, in order; calls past the end reach the real move.
    std::vector<MoveOutcome> answers;
    int calls = 0;
    std::vector<std::chrono::milliseconds> waits;

    // The functions keep a pointer to this object, so it has to outlive the seam made from it.
    ReplaceSeam seam() {
        ReplaceSeam seam;
        seam.move = [this](const fs::path& from, const fs::path& to) {
            const std::size_t call = static_cast<std::size_t>(calls++);
            // A scripted answer touches no file. A Busy or Failed from the script therefore leaves
            // target and temporary as they were.
            return call < answers.size() ? answers[call] : native_replacing_move(from, to);
        };
        // The pause is noted down instead of slept through.
        seam.wait = [this](std::chrono::milliseconds pause) { waits.push_back(pause); };
        return seam;
    }
};

TEST(ReplaceFileContents, ReplacesTheTargetAndEmptiesALongerTemporaryFirst) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    const fs::path temporary = dir / "settings.tmp";
    write_bytes(target, "old");
    // Without emptying the temporary first, "new" would be followed by the 997 remaining x
    // characters.
    write_bytes(temporary, std::string(1000, 'x'));
    ASSERT_TRUE(replace_file_contents(target, temporary, "new", base::OsKind::Other));
    EXPECT_EQ(read_bytes(target), "new");
    EXPECT_FALSE(fs::exists(temporary));

    // No target exists yet and the system and seam are left at their defaults, so this goes
    // through the real move.
    ASSERT_TRUE(replace_file_contents(dir / "fresh.json", dir / "fresh.tmp", "{}"));
    EXPECT_EQ(read_bytes(dir / "fresh.json"), "{}");
}

TEST(ReplaceFileContents, WindowsRetriesWhileAnotherProgramHoldsTheFile) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    const fs::path temporary = dir / "settings.tmp";
    write_bytes(target, "old");

    ScriptedMove held_twice({MoveOutcome::Busy, MoveOutcome::Busy});
    EXPECT_TRUE(
        replace_file_contents(target, temporary, "new", base::OsKind::Windows, held_twice.seam()));
    // Two Busy answers and the real move make three calls, with one pause after each refusal.
    EXPECT_EQ(held_twice.calls, 3);
    EXPECT_EQ(held_twice.waits, std::vector<std::chrono::milliseconds>(2, REPLACE_RETRY_PAUSE));
    EXPECT_EQ(read_bytes(target), "new");

    // The script covers exactly the permitted attempts. One attempt more would reach the real move
    // and put "newer" in the target.
    ScriptedMove held_throughout(std::vector<MoveOutcome>(REPLACE_ATTEMPTS, MoveOutcome::Busy));
    EXPECT_FALSE(replace_file_contents(target, temporary, "newer", base::OsKind::Windows,
                                       held_throughout.seam()));
    EXPECT_EQ(held_throughout.calls, REPLACE_ATTEMPTS);
    EXPECT_EQ(read_bytes(target), "new");
}

TEST(ReplaceFileContents, NoRetryForAHardFailureOrOutsideWindows) {
    struct Case {
        const char* name;
        base::OsKind os;
        MoveOutcome answer;
    };
    // A retry needs both conditions, Windows and Busy; each row lacks one of them.
    const Case cases[] = {
        {"Windows, hard failure", base::OsKind::Windows, MoveOutcome::Failed},
        {"macOS", base::OsKind::MacOS, MoveOutcome::Busy},
        {"other system", base::OsKind::Other, MoveOutcome::Busy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_bytes(dir / "settings.json", "old");
        // With a single answer, a mistaken second attempt would move for real and show in the file
        // as well as in the count.
        ScriptedMove move({c.answer});
        EXPECT_FALSE(replace_file_contents(dir / "settings.json", dir / "settings.tmp", "new", c.os,
                                           move.seam()));
        EXPECT_EQ(move.calls, 1);
        EXPECT_TRUE(move.waits.empty());
        EXPECT_EQ(read_bytes(dir / "settings.json"), "old");
    }
}

TEST(ReplaceFileContents, UnwritableTemporaryLeavesTheTargetAlone) {
    TempDir dir;
    write_bytes(dir / "settings.json", "old");
    // A folder that is not empty stands where the temporary file belongs, so it can be neither
    // opened for writing nor simply removed.
    fs::create_directories(dir / "settings.tmp" / "held");
    ScriptedMove move;
    EXPECT_FALSE(replace_file_contents(dir / "settings.json", dir / "settings.tmp", "new",
                                       base::OsKind::Windows, move.seam()));
    EXPECT_EQ(move.calls, 0);
    EXPECT_EQ(read_bytes(dir / "settings.json"), "old");
}

TEST(SaveSettings, AReaderNeverSeesAPartialFile) {
    // Two states of clearly different sizes, so that a torn write could not pass as either.
    StoredSettings small;
    small.watermark_text = "small";
    StoredSettings large = small;
    large.watermark_text = "large";
    for (int i = 0; i < 2000; ++i) {
        large.selected_files.push_back(
            base::path_from_utf8("/home/zoë/Pictures/holiday/IMG_" + std::to_string(i) + ".JPG"));
    }
    // The expected bytes come from the same formatter that saving uses, so each read can be
    // compared with a complete file.
    const std::string small_text =
        *format_settings_text(settings_object(small), base::OsKind::Other);
    const std::string large_text =
        *format_settings_text(settings_object(large), base::OsKind::Other);

    TempDir dir;
    const fs::path file = dir / "settings.json";
    // The first state is written before the threads start, so the reader finds a file from its
    // first round on.
    ASSERT_TRUE(save_settings(small, file, base::OsKind::Other));

    constexpr int SAVES = 200;
    std::atomic<bool> writing{true};
    // A plain int is enough: the writer thread alone changes it, and it is read after join.
    int failed_saves = 0;
    std::thread writer([&] {
        for (int i = 0; i < SAVES; ++i) {
            if (!save_settings(i % 2 == 0 ? large : small, file, base::OsKind::Other)) {
                ++failed_saves;
            }
        }
        writing = false;
    });

    // Problems are counted instead of asserted inside the loop, since leaving the test before join
    // would destroy a running thread and end the program.
    int reads = 0;
    int torn_reads = 0;
    bool last_round = false;
    while (!last_round) {
        // The flag is read before the file. Once it shows that writing is over, this round still
        // reads the final state.
        last_round = !writing;
        const std::string seen = read_bytes(file);
        ++reads;
        if (seen != small_text && seen != large_text) {
            ++torn_reads;
        }
        // load_settings answers a file it cannot read with an empty object, so a missing key gives
        // a failed read away.
        if (!load_settings(file).contains("watermark_text")) {
            ++torn_reads;
        }
    }
    writer.join();

    EXPECT_EQ(failed_saves, 0);
    EXPECT_EQ(torn_reads, 0) << "out of " << reads << " reads";
    // The writer begins with the large state at 0 and ends with the small one at 199.
    EXPECT_EQ(read_bytes(file), small_text);
}

}  // namespace
}  // namespace quorvel::settings
