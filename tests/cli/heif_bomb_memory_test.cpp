// Tiny HEIF files that name huge canvases, converted by the terminal program: each is refused
// before libheif allocates what it names, so that a batch of them stays small.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/heif_files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::testing;

// The peak resident memory of one run of the terminal program, in bytes.
long peak_of_batch(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = arguments;
    std::string program = QUORVEL_BATCH_EXE;
    std::vector<char*> argv = {program.data()};
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return usage.ru_maxrss * 1024L;  // kilobytes on Linux
}

// Canvases of 32000 x 32000 (an overlay) and 30000 x 30000 (a grid) for a 64 x 64 picture:
// 3 to 4 GB each inside libheif, from files of about a kilobyte.
std::vector<std::string> bombs() {
    const CodedPicture tile = encode_picture(64, 64);
    HeifLayout overlay;
    overlay.properties = {tile.config, ispe(64, 64)};
    overlay.items = {HeifItem{1, "iovl", overlay_descriptor(32000, 32000, {{0, 0}}), {2}},
                     HeifItem{2, "hvc1", tile.data, {1, 2}, true}};
    overlay.references = {{"dimg", 1, {2}}};
    HeifLayout grid = overlay;
    grid.items[0] = HeifItem{1, "grid", grid_descriptor(1, 1, 30000, 30000), {2}};
    HeifLayout coded = grid;
    coded.properties.push_back(ispe(30000, 30000));
    coded.items[0].properties = {3};
    coded.items[0].extents = 2;
    return {make_heif(overlay), make_heif(grid), make_heif(coded)};
}

TEST(HeifBombs, AreRefusedWithinAFewHundredMegabytesAloneAndTogether) {
    TempDir dir;
    const std::vector<std::string> files = bombs();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        paths.push_back((dir / ("bomb" + std::to_string(i) + ".heic")).string());
        write_bytes(paths.back(), files[i]);
        EXPECT_LT(files[i].size(), 4096U);
    }
    const std::string out = (dir / "out").string();
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_LT(peak_of_batch({"--output", out, path}), 300L << 20);
    }
    // Three at once: the memory budget admits all of them together.
    EXPECT_LT(peak_of_batch({"--jobs", "3", "--output", out, paths[0], paths[1], paths[2]}),
              300L << 20);
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with("_prepared.jpg"));
    }
}

}  // namespace
}  // namespace quorvel
