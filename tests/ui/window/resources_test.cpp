/*
 * Checks the icon and desktop entry files in the source tree, and the label that counts the chosen
 * images. The first two tests read the resources straight from disk, starting at a root derived
 * from the path of this source file, and open no window. The last one starts the window and feeds
 * it paths through the fixture's file-choosing seam.
 */
#include <filesystem>
#include <fstream>

#include <QImageReader>
#include <QLabel>
#include <QSet>

#include "ui/support/window_fixture.h"

namespace quorvel::testing {
namespace {

// The four steps up leave window, ui, tests and then the root, so the count depends on how deep
// this file lies.
const std::filesystem::path SOURCE_ROOT =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();

TEST(Resources, TheIconHoldsEverySizeTheDesktopAsksFor) {
    QImageReader reader(
        QString::fromStdString((SOURCE_ROOT / "resources" / "Quorvel.ico").string()));
    QSet<int> sizes;
    // The first image is read before any jump, since jumpToNextImage moves on from the current
    // one.
    do {
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        EXPECT_TRUE(image.hasAlphaChannel());
        // Clear corners, an opaque frame.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        // A tenth in from the left at half height: x 25, y 128 in the 256 image, x 1, y 8 in the
        // 16 one.
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 10, image.height() / 2)), 255);
        sizes.insert(image.width());
    } while (reader.jumpToNextImage());
    EXPECT_EQ(sizes, QSet<int>({16, 24, 32, 48, 64, 128, 256}));
}

TEST(Resources, TheDesktopEntryStartsTheWindowWithItsIcon) {
    std::ifstream in(SOURCE_ROOT / "resources" / "quorvel.desktop");
    const std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    // The line breaks on both sides make this match a whole line, not part of a longer value.
    EXPECT_NE(entry.find("\nExec=quorvel %F\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=quorvel\n"), std::string::npos);
    for (const int size : {48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const std::filesystem::path icon =
            SOURCE_ROOT / "resources" / "icons" / ("quorvel-" + std::to_string(size) + ".png");
        const QImage image(QString::fromStdString(icon.string()));
        // An icon that fails to load gives a null image of size 0 × 0, so it fails here too.
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(image.hasAlphaChannel());
    }
}

TEST_F(WindowTest, CountLabelAddsUpTheCurrentFileSizes) {
    QStringList files;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        const std::filesystem::path path = home() / name;
        write_jpeg(path, 16, 16);
        // A fixed length makes the totals exact: 3,000,000 / 1,048,576 is 2.86 MB, and a single
        // file is 1,000,000 / 1024 = 976.56 KB.
        std::filesystem::resize_file(path, 1000000);
        files.append(QString::fromStdString(path.string()));
    }
    ui::QuorvelApp& window = start();
    seams->files_to_open = files;
    window.select_images();
    EXPECT_EQ(file_count_label()->text(), "3 images selected • 2.86 MB");

    std::filesystem::remove(home() / "b.jpg");
    window.clear_selection();
    // The second path is the file just removed.
    seams->files_to_open = {files[0], files[1]};
    window.select_images();
    EXPECT_EQ(file_count_label()->text(), "2 images selected • 976.56 KB")
        << "a vanished file stays listed and adds nothing";
}

}  // namespace
}  // namespace quorvel::testing
