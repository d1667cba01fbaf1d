/*
 * Checks the rules of the image list: when two paths are the same entry, which files a folder
 * contributes and in what order, and which files of a stored list come back. The system is handed
 * in as a value, so the Windows rules are tested on other systems too. Entries on disk are made in
 * a temporary folder for the tests that look at real files.
 */
#include "settings/image_list_rules.h"

#include <gtest/gtest.h>

#include "base/platform.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace quorvel::settings {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using quorvel::testing::write_bytes;

TEST(ImageListRules, SameEntryByNormalisedPathPerSystem) {
    struct Case {
        const char* a;
        const char* b;
        base::OsKind os;
        bool same;
    };
    // Under each system "." parts and doubled separators do not matter. Windows also takes both
    // slashes as one and ignores letter case, so "C:\Photos\a.jpg" equals "c:/photos/A.JPG", while
    // macOS counts as telling case apart.
    const std::vector<Case> cases = {
        {"/home/u/a.jpg", "/home/u/./a.jpg", base::OsKind::Other, true},
        {"/home/u/a.jpg", "/home//u/a.jpg", base::OsKind::Other, true},
        {"/home/u/a.jpg", "/home/u/A.jpg", base::OsKind::Other, false},
        {"/home/u/a.jpg", "/home/u/A.jpg", base::OsKind::MacOS, false},
        {"C:\\Photos\\a.jpg", "c:/photos/A.JPG", base::OsKind::Windows, true},
        {"C:\\Photos\\.\\a.jpg", "C:\\Photos\\\\a.jpg", base::OsKind::Windows, true},
        {"\\\\server\\share\\a.jpg", "//SERVER/share/a.jpg", base::OsKind::Windows, true},
        {"C:\\Photos\\a.jpg", "C:\\Photos\\b.jpg", base::OsKind::Windows, false},
        // Letter case beyond ASCII, whatever the locale the program runs in.
        {"C:\\Fotos\\ÄRGER.jpg", "c:\\fotos\\ärger.JPG", base::OsKind::Windows, true},
        {"C:\\Φωτο\\a.jpg", "C:\\φωτο\\a.jpg", base::OsKind::Windows, true},
        {"/home/u/Ä.jpg", "/home/u/ä.jpg", base::OsKind::Other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(is_same_entry(base::path_from_utf8(c.a), base::path_from_utf8(c.b), c.os),
                  c.same);
    }
}

TEST(ImageListRules, AFolderGivesItsDirectSupportedFilesInTheSystemsOrder) {
    TempDir dir;
    fs::create_directories(dir / "c.jpg");  // a folder, whatever its name says
    // Besides the folder, notes.txt and ".jpg" must be left out; std::filesystem sees no extension
    // in a name whose one dot comes first.
    for (const char* name : {"a.jpg", "B.PNG", "Äpfel.webp", "b.jpeg", "notes.txt", ".jpg"}) {
        write_bytes(dir.path() / base::path_from_utf8(name), "x");
    }
    using Names = std::vector<std::string>;
    // By plain character values "B" comes before "a". With case ignored, b.jpeg comes before B.PNG
    // because j precedes p. The accented name is last in both.
    Names other = {"B.PNG", "a.jpg", "b.jpeg", "Äpfel.webp"};
    Names windows = {"a.jpg", "b.jpeg", "B.PNG", "Äpfel.webp"};
#if !defined(_WIN32)
    // A link to an image counts as one, a dangling one not. (Wine cannot make links, and
    // Windows only for an administrator.)
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
    // Position 3 lies behind the names in b and before the accented one, in either order.
    other.insert(other.begin() + 3, "link.jpg");
    windows.insert(windows.begin() + 3, "link.jpg");
#endif

    const auto names = [&](base::OsKind os) {
        Names found;
        for (const fs::path& path : list_folder_images(dir.path(), os)) {
            EXPECT_EQ(path.parent_path(), dir.path());
            found.push_back(base::path_to_utf8(path.filename()));
        }
        return found;
    };
    EXPECT_EQ(names(base::OsKind::Other), other);
    EXPECT_EQ(names(base::OsKind::Windows), windows);
    // A folder that cannot be listed throws instead of looking empty, so the caller has to catch
    // it.
    EXPECT_THROW(list_folder_images(dir / "missing", base::OsKind::Other), fs::filesystem_error);
}

TEST(ImageListRules, AStoredListKeepsEachExistingSupportedFileOnceInItsOrder) {
    TempDir dir;
    fs::create_directories(dir / "folder.jpg");
    for (const char* name : {"a.jpg", "B.JPG", "notes.txt"}) {
        write_bytes(dir / name, "x");
    }
    // B.JPG stays; a missing file, an unsupported one and a folder go. "./a.jpg" comes first and
    // keeps its spelling, so "a.jpg" is the repeat that goes. The last entry is missing where the
    // file system tells case apart, and on Windows repeats B.JPG.
    const std::vector<fs::path> stored = {
        dir / "B.JPG",   dir / "gone.jpg", dir / "notes.txt", dir / "folder.jpg",
        dir / "./a.jpg", dir / "a.jpg",    dir / "b.jpg",
    };
    const std::atomic<bool> going{false};
    EXPECT_EQ(restorable_files(stored, base::current_os(), going),
              (std::vector<fs::path>{dir / "B.JPG", dir / "./a.jpg"}));
    // Nobody waits for the rest once the window that wanted them is going away.
    const std::atomic<bool> stopped{true};
    EXPECT_TRUE(restorable_files(stored, base::OsKind::Other, stopped).empty());
}

}  // namespace
}  // namespace quorvel::settings
