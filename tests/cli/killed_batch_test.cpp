// A batch whose program ends in the middle, as when the window is closed during a batch:
// whatever is in the output folder then is complete.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "support/temp_dir.h"

// POSIX has programs declare this variable themselves; passing it to posix_spawn gives the child
// this process's environment.
extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;

// Returns the child's pid, or -1 if the spawn failed; a started child must later be passed to
// wait_for, or it stays a zombie. The arguments are copied because argv needs writable char
// pointers, and the copies have to outlive the spawn call.
pid_t start_batch(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = QUORVEL_BATCH_EXE;
    argv.push_back(program.data());
    std::vector<std::string> words = arguments;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? child : -1;
}

int wait_for(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Counts finished names only: a file whose name lacks the suffix does not bring the polling loop
// nearer its goal.
std::size_t outputs_in(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().filename().string().ends_with("_prepared.jpg") ? 1 : 0;
    }
    return count;
}

TEST(KilledBatch, LeavesOnlyCompleteOutputs) {
    TempDir in, reference, out;
    std::vector<std::string> inputs;
    for (int i = 0; i < 16; ++i) {
        const fs::path input = in / ("photo" + std::to_string(i) + ".png");
        // One band of noise plus two constant bands makes three, which the cast clips to 0..255
        // and the copy labels as sRGB.
        vips::VImage::gaussnoise(2000, 1500, vips::VImage::option()->set("sigma", 50.0))
            .bandjoin_const({90, 160})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .pngsave(input.c_str(), vips::VImage::option()->set("compression", 1));
        inputs.push_back(input.string());
    }
    const auto arguments = [&inputs](const fs::path& folder, const char* jobs) {
        std::vector<std::string> words = {"--jobs", jobs, "--output", folder.string()};
        words.insert(words.end(), inputs.begin(), inputs.end());
        return words;
    };

    // An undisturbed run over the same inputs supplies the expected bytes, so the comparison below
    // relies on equal input giving equal output.
    const pid_t whole = start_batch(arguments(reference.path(), "8"));
    ASSERT_GT(whole, 0);
    const int whole_status = wait_for(whole);
    ASSERT_TRUE(WIFEXITED(whole_status) && WEXITSTATUS(whole_status) == 0);

    const pid_t child = start_batch(arguments(out.path(), "8"));
    ASSERT_GT(child, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Killing after three outputs lands in the middle of the sixteen; the deadline keeps a stuck
    // batch from hanging the test.
    while (outputs_in(out.path()) < 3 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, SIGKILL);
    const int status = wait_for(child);
    // If the child had already exited, the signal changes nothing and the status reports a normal
    // exit, so this stops the test.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before it could be stopped";

    std::size_t kept = 0;
    // Looks at every entry, not just those with the output suffix, so a leftover partial file
    // under another name fails too.
    for (const auto& entry : fs::directory_iterator(out.path())) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(reference / name)) << "not an output of the batch";
        EXPECT_EQ(read_bytes(entry.path()), read_bytes(reference / name));
        ++kept;
    }
    EXPECT_GE(kept, 3u);
    EXPECT_LT(kept, inputs.size());
}

}  // namespace
}  // namespace quorvel
