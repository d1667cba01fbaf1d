// The way outputs are written where a file cannot be created without a name: a hidden
// temporary in the output folder, named only once complete, never over an existing file.
// Elsewhere a file is created exclusively under its name and removed again if the write fails.

#include "engine/output_file.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/system_file.h"
#include "engine/naming.h"
#include "support/failure.h"
#if !defined(_WIN32)
#include "support/file_size_limit.h"
#endif
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::failure_message;
#if !defined(_WIN32)
using quorvel::testing::FileSizeLimit;
#endif
using quorvel::testing::folder_entries;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;

// The two writers keep the same promises: write_new_file as the program calls it, and the
// temporary name that it falls back on.
struct Writer {
    const char* name;
    fs::path (*write)(const fs::path&, const Encoding&, const OutputReselector&);
    // Whether a write ended part-way leaves nothing at all, not even a hidden temporary.
    bool ended_leaves_nothing;
};

const Writer WRITERS[] = {
    {"WriteNewFile", write_new_file, true},
    {"WriteViaTemporaryName", write_via_temporary_name, false},
};

class EitherWriter : public ::testing::TestWithParam<Writer> {
  protected:
    static fs::path write(const fs::path& path, const Encoding& encoding,
                          const OutputReselector& reselect = {}) {
        return GetParam().write(path, encoding, reselect);
    }
};

INSTANTIATE_TEST_SUITE_P(OutputFile, EitherWriter, ::testing::ValuesIn(WRITERS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EitherWriter, NeverReplacesTakesTheNextFreeNameAndLeavesNothingElse) {
    TempDir dir;
    const Encoding bytes = {'n', 'e', 'w'};
    const fs::path wanted = dir / "photo_prepared.jpg";

    EXPECT_EQ(write(wanted, bytes), wanted);
    EXPECT_EQ(read_bytes(wanted), "new");
    EXPECT_THAT(folder_entries(dir.path()), ::testing::ElementsAre("photo_prepared.jpg"));

    // Taken, with no way to choose again: the write fails, the file stays as it was, and
    // nothing else is left.
    std::ofstream(wanted, std::ios::trunc) << "somebody else's";
    EXPECT_THROW(write(wanted, bytes), std::runtime_error);
    EXPECT_EQ(read_bytes(wanted), "somebody else's");
    EXPECT_THAT(folder_entries(dir.path()), ::testing::ElementsAre("photo_prepared.jpg"));

    // Taken between choosing the name and writing the file: the next free name is used.
    const fs::path written = write(
        wanted, bytes, [&] { return create_unique_output_path(dir.path(), "photo", ".jpg"); });
    EXPECT_EQ(written, dir / "photo_prepared_2.jpg");
    EXPECT_EQ(read_bytes(written), "new");
    EXPECT_EQ(read_bytes(wanted), "somebody else's");
    EXPECT_THAT(folder_entries(dir.path()),
                ::testing::ElementsAre("photo_prepared.jpg", "photo_prepared_2.jpg"));
}

// A limit on the size of the files a process writes, and the signal it ends with, are POSIX's.
#if !defined(_WIN32)
TEST_P(EitherWriter, AWriteThatFailsPartWayLeavesNeitherOutputNorTemporary) {
    TempDir dir;
    const std::optional<std::string> message = [&] {
        const FileSizeLimit limit;
        return failure_message<std::runtime_error>(
            [&] { write(dir / "big_prepared.png", Encoding(256 * 1024, 'x')); });
    }();
    EXPECT_EQ(message, "File too large");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_P(EitherWriter, AProgramEndedDuringTheWriteLeavesNoFileUnderTheOutputName) {
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The kernel ends this process with SIGXFSZ in the middle of the write.
        const FileSizeLimit limit(SIG_DFL);
        write(dir / "photo_prepared.jpg", Encoding(1 << 20, 'x'));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (GetParam().ended_leaves_nothing) {
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    // What is left is hidden, and names no output.
    for (const std::string& name : folder_entries(dir.path())) {
        EXPECT_EQ(name.front(), '.') << name;
        EXPECT_EQ(name.find("photo_prepared"), std::string::npos) << name;
    }
    EXPECT_EQ(create_unique_output_path(dir.path(), "photo", ".jpg").filename(),
              "photo_prepared.jpg");
    // Its writer is gone, and so is its lock: the next batch into the folder removes it.
    remove_abandoned_temporaries(dir.path());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

#endif

TEST_P(EitherWriter, AMissingFolderFailsWithTheSystemsMessage) {
    TempDir dir;
    EXPECT_EQ(
        failure_message<std::runtime_error>([&] { write(dir / "gone" / "a_prepared.jpg", {'x'}); }),
        "No such file or directory: a_prepared.jpg");
}

// Held is locked on POSIX systems and open on Windows.
TEST(OutputFile, OnlyTemporariesThatNoWriterHoldsAreRemoved) {
    TempDir dir, elsewhere;
    const std::string abandoned = ".quorvel-0123456789abcdef.part";
    const std::string held = ".quorvel-fedcba9876543210.part";
    const std::vector<std::string> others = {
        ".quorvel-0123456789ABCDEF.part", ".quorvel-notes.part", "photo_prepared.jpg",
        "x.quorvel-0123456789abcdef.part", ".quorvel-0123456789abcdef.part.jpg"};
    for (const std::string& name : others) {
        std::ofstream(dir / name) << "x";
    }
    std::ofstream(dir / abandoned) << "x";
    std::ofstream(dir / held) << "x";
    fs::create_directory(dir / ".quorvel-1111111111111111.part");
    std::ofstream(elsewhere / "photo.jpg") << "x";
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {held, ".quorvel-1111111111111111.part"});
#if !defined(_WIN32)
    // Wine cannot make symbolic links, and Windows only for an administrator.
    fs::create_symlink(elsewhere / "photo.jpg", dir / ".quorvel-2222222222222222.part");
    expected.push_back(".quorvel-2222222222222222.part");
#endif
    // A writer of another opening of the file, as another batch would be.
    const base::FileDescriptor writer = base::open_file(dir / held, O_WRONLY);
    ASSERT_TRUE(writer.is_open());
#if !defined(_WIN32)
    ASSERT_FALSE(base::try_lock(writer));
#endif

    remove_abandoned_temporaries(dir.path());

    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(dir.path()), expected);
    EXPECT_TRUE(fs::exists(elsewhere / "photo.jpg"));
}

TEST(OutputFile, ATemporaryBeingWrittenSurvivesATidyOfItsFolder) {
    TempDir dir;
    std::ofstream(dir / "photo_prepared.jpg") << "taken";
    std::vector<std::string> during;
    // Asked for another name while the complete temporary waits to be named.
    const fs::path written =
        write_via_temporary_name(dir / "photo_prepared.jpg", {'n', 'e', 'w'}, [&] {
            remove_abandoned_temporaries(dir.path());
            during = folder_entries(dir.path());
            return dir / "photo_prepared_2.jpg";
        });
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(during[0].starts_with(".quorvel-")) << during[0];
    EXPECT_EQ(read_bytes(written), "new");
    EXPECT_THAT(folder_entries(dir.path()),
                ::testing::ElementsAre("photo_prepared.jpg", "photo_prepared_2.jpg"));
}

}  // namespace
}  // namespace quorvel::engine
