// A batch whose program ends in the middle, as when the window is closed during a batch:
// whatever is in the output folder then is complete.

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "base/text.h"
#include "engine/output_file.h"
#include "support/temp_dir.h"
#include "support/windows_child.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;

#if defined(_WIN32)
using Batch = std::unique_ptr<testing::RunningChild>;

Batch start_batch(const std::vector<std::string>& arguments) {
    return std::make_unique<testing::RunningChild>(fs::absolute(QUORVEL_BATCH_EXE), arguments);
}

bool started(const Batch& batch) {
    return batch->started();
}

bool ended_well(const Batch& batch) {
    return batch->wait() == 0;
}

// As the task manager ends a program; the exit code tells that it did not end by itself.
bool end_abruptly(const Batch& batch) {
    constexpr unsigned ENDED = 0xDEAD;
    batch->end_abruptly(ENDED);
    return batch->wait() == static_cast<int>(ENDED);
}
#else
using Batch = pid_t;

Batch start_batch(const std::vector<std::string>& arguments) {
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

bool started(Batch batch) {
    return batch > 0;
}

bool ended_well(Batch batch) {
    const int status = wait_for(batch);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool end_abruptly(Batch batch) {
    kill(batch, SIGKILL);
    return WIFSIGNALED(wait_for(batch));
}
#endif

std::size_t outputs_in(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += base::path_to_utf8(entry.path().filename()).ends_with("_prepared.jpg") ? 1 : 0;
    }
    return count;
}

#if defined(_WIN32)
bool is_complete_output(const std::string& bytes, const fs::path& outputs) {
    for (const auto& entry : fs::directory_iterator(outputs)) {
        if (read_bytes(entry.path()) == bytes) {
            return true;
        }
    }
    return false;
}
#endif

TEST(KilledBatch, LeavesOnlyCompleteOutputs) {
    TempDir in, reference, out;
    std::vector<std::string> inputs;
    for (int i = 0; i < 16; ++i) {
        const fs::path input = in / ("photo" + std::to_string(i) + ".png");
        vips::VImage::gaussnoise(2000, 1500, vips::VImage::option()->set("sigma", 50.0))
            .bandjoin_const({90, 160})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .pngsave(base::path_to_utf8(input).c_str(),
                     vips::VImage::option()->set("compression", 1));
        inputs.push_back(base::path_to_utf8(input));
    }
    const auto arguments = [&inputs](const fs::path& folder, const char* jobs) {
        std::vector<std::string> words = {"--jobs", jobs, "--output", base::path_to_utf8(folder)};
        words.insert(words.end(), inputs.begin(), inputs.end());
        return words;
    };

    const Batch whole = start_batch(arguments(reference.path(), "8"));
    ASSERT_TRUE(started(whole));
    ASSERT_TRUE(ended_well(whole));

    const Batch child = start_batch(arguments(out.path(), "8"));
    ASSERT_TRUE(started(child));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (outputs_in(out.path()) < 3 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(end_abruptly(child)) << "the batch ended before it could be stopped";

#if defined(_WIN32)
    // Windows makes no file without a name: a batch ended between creating a temporary and
    // marking it to go when closed leaves it empty, and one ended between keeping a complete
    // temporary and naming it leaves it complete, under its hidden name either way, never part
    // written; the next batch into the folder removes them, as this one does.
    for (const auto& entry : fs::directory_iterator(out.path())) {
        if (!fs::exists(reference.path() / entry.path().filename())) {
            SCOPED_TRACE(base::path_to_utf8(entry.path().filename()));
            const std::string bytes = read_bytes(entry.path());
            EXPECT_TRUE(bytes.empty() || is_complete_output(bytes, reference.path()));
        }
    }
    engine::remove_abandoned_temporaries(out.path());
#endif
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(out.path())) {
        const std::string name = base::path_to_utf8(entry.path().filename());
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
