/*
 * Checks the pixels, texts and names the preview pane shows for files on disk, then the canvas,
 * the loader and the size arithmetic on their own. A file goes in through the window's list, is
 * decoded and composed off the UI thread, and comes back through the event loop to the canvas and
 * preview_photo(). A new picture is therefore read after settle_preview() or
 * settle_processing_view(), except where a test is about the time before that. Views of a running
 * batch share the canvas, and the converting flag keeps ordinary refreshes from drawing over them.
 */
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>
#include <QListWidget>
#include <QTest>

#include <glib.h>

#include "base/text.h"
#include "engine/image.h"
#include "support/product_photos.h"
#include "ui/preview/preview_canvas.h"
#include "ui/preview/preview_compose.h"
#include "ui/preview/preview_loader.h"
#include "ui/support/window_fixture.h"

namespace quorvel::testing {
namespace {

constexpr QRgb BACKGROUND = qRgba(232, 232, 232, 255);

// The rectangle of pixels that differ from the preview's grey background.
QRect picture_area(const QImage& image) {
    // Uniting with a null QRect gives the other rectangle, so the first differing pixel becomes
    // the whole area and later ones stretch it. An image of pure background returns a null
    // rectangle.
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != BACKGROUND) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

// Leaves alpha out. The default of 6 levels absorbs JPEG loss and resampling; callers narrow it
// for flat colours and widen it next to an edge.
bool near_colour(QRgb pixel, int r, int g, int b, int tolerance = 6) {
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
           std::abs(qBlue(pixel) - b) <= tolerance;
}

class PreviewTest : public WindowTest {
  protected:
    // Lists one file and returns the picture on the canvas for the goal.
    QImage preview_of(const std::filesystem::path& file, const char* goal) {
        // Reuses a running window, so a test can call start() and set a watermark or a size first
        // and still have it apply here. files_to_open has to be filled before select_images(),
        // which takes its files from there; clearing the list first leaves the new file as the one
        // shown.
        ui::QuorvelApp& window = app ? *app : start();
        window.preset_var().set(goal);
        seams->files_to_open = {QString::fromStdString(file.string())};
        window.clear_selection();
        window.select_images();
        settle_preview();
        // Not fatal, as gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(preview_canvas()->has_picture()) << preview_canvas()->text().toStdString();
        return window.preview_photo().convertToFormat(QImage::Format_ARGB32);
    }
};

TEST_F(PreviewTest, PhotosAreFittedInsideTheAvailableArea) {
    struct Case {
        const char* name;
        int width;
        int height;
        QRect area;
    };
    // The canvas is 330 x 215 with a margin of 12, which leaves 306 x 191. For 4000 x 3000 the
    // height is the limit: 4000 * 191 / 3000 = 254.7 gives 255 wide, and the left edge is (330 -
    // 255) / 2, cut to 37. The panorama is limited by its width, 1000 * 306 / 6000 = 51 high. The
    // small picture is not enlarged under this goal.
    const std::vector<Case> cases = {
        {"landscape.jpg", 4000, 3000, QRect(37, 12, 255, 191)},
        {"portrait.jpg", 3000, 4000, QRect(93, 12, 143, 191)},
        {"panorama.jpg", 6000, 1000, QRect(12, 82, 306, 51)},
        {"small.png", 100, 80, QRect(115, 67, 100, 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = home() / c.name;
        if (std::string(c.name).ends_with(".png")) {
            write_png(file, c.width, c.height, {200, 40, 40});
        } else {
            write_jpeg(file, c.width, c.height, {200, 40, 40});
        }
        const QImage picture = preview_of(file, "Marketplace Standard");
        ASSERT_EQ(picture.size(), QSize(330, 215));
        EXPECT_EQ(picture_area(picture), c.area);
        const QPoint centre = c.area.center();
        EXPECT_TRUE(near_colour(picture.pixel(centre), 200, 40, 40));
        EXPECT_EQ(app->preview_name_var().get(), c.name);
    }
}

TEST_F(PreviewTest, PhonePhotosShowUprightAndInSrgb) {
    const std::filesystem::path heif = corpus_dir() / "heif";
    if (!std::filesystem::exists(heif / "heif_special__200MP.heic")) {
        GTEST_SKIP() << "no " << heif;
    }
    // Stored turned with an EXIF tag that says so again: shown as the portrait it is, from
    // its own thumbnail while the 200-megapixel picture stays undecoded.
    const QImage portrait = preview_of(heif / "heif_special__200MP.heic", "Marketplace Standard");
    EXPECT_EQ(picture_area(portrait), QRect(93, 12, 143, 191));
    // A Display P3 photo looks as its sRGB conversion does.
    const QImage landscape = preview_of(heif / "heif_other__pug.heic", "Marketplace Standard");
    EXPECT_EQ(picture_area(landscape), QRect(37, 12, 255, 191));
    const vips::VImage reference = engine::resize_exact(
        vips::VImage::heifload(quorvel::base::path_to_utf8(heif / "heif_other__pug.heic").c_str())
            .icc_transform("srgb", vips::VImage::option()
                                       ->set("embedded", true)
                                       ->set("intent", VIPS_INTENT_PERCEPTUAL))
            .cast(VIPS_FORMAT_UCHAR),
        255, 191);
    std::vector<unsigned char> shown;
    for (int y = 12; y < 12 + 191; ++y) {
        for (int x = 37; x < 37 + 255; ++x) {
            const QRgb pixel = landscape.pixel(x, y);
            shown.insert(shown.end(), {static_cast<unsigned char>(qRed(pixel)),
                                       static_cast<unsigned char>(qGreen(pixel)),
                                       static_cast<unsigned char>(qBlue(pixel))});
        }
    }
    // new_from_memory() uses the buffer in place, and libvips reads it when avg() asks for pixels,
    // so shown has to stay alive and unchanged until the checks below are done.
    const vips::VImage picture =
        vips::VImage::new_from_memory(shown.data(), shown.size(), 255, 191, 3, VIPS_FORMAT_UCHAR);
    const vips::VImage unconverted = engine::resize_exact(
        vips::VImage::heifload(quorvel::base::path_to_utf8(heif / "heif_other__pug.heic").c_str()),
        255, 191);
    // The preview resizes in two steps, so its detail differs a little; its mean colours
    // are those of the sRGB reference, where the unconverted photo has 0.9 levels more red
    // and 0.7 levels less blue.
    ASSERT_GT(reference[0].avg() - unconverted[0].avg(), 0.6);
    ASSERT_GT(unconverted[2].avg() - reference[2].avg(), 0.5);
    // The gaps asserted above, more than 0.6 and 0.5 levels, are at least twice the 0.25 allowed
    // here. Without them a preview that skipped the conversion could pass this loop as well.
    for (int band = 0; band < 3; ++band) {
        EXPECT_NEAR(picture[band].avg(), reference[band].avg(), 0.25) << "band " << band;
    }
}

TEST_F(PreviewTest, SquareListingEnlargesSmallPicturesOnAWhiteSquare) {
    struct Case {
        const char* name;
        int width;
        int height;
        QRect photo;  // inside the canvas
    };
    // Here the photo fills the 191 pixel square on its longer side, enlarged if need be. 100 x 80
    // becomes 191 wide and 80 * 191 / 100 = 152.8, so 153 high, and starts (191 - 153) / 2 = 19
    // rows below the square's top at 12.
    const std::vector<Case> cases = {
        {"landscape.jpg", 4000, 3000, QRect(69, 12 + 24, 191, 143)},
        {"small.png", 100, 80, QRect(69, 12 + 19, 191, 153)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = home() / c.name;
        if (std::string(c.name).ends_with(".png")) {
            write_png(file, c.width, c.height, {30, 60, 200});
        } else {
            write_jpeg(file, c.width, c.height, {30, 60, 200});
        }
        const QImage picture = preview_of(file, "Square Listing");
        // White differs from the grey background, so this area is the whole square and says
        // nothing about the photo in it. The pixel checks find the photo's top edge instead: one
        // row inside is blue, two rows above is white.
        EXPECT_EQ(picture_area(picture), QRect(69, 12, 191, 191));
        EXPECT_TRUE(near_colour(picture.pixel(69 + 95, 12 + 2), 255, 255, 255, 1))
            << "white above the photo";
        EXPECT_TRUE(near_colour(picture.pixel(c.photo.center()), 30, 60, 200));
        EXPECT_TRUE(
            near_colour(picture.pixel(c.photo.left() + 95, c.photo.top() + 1), 30, 60, 200, 20));
        EXPECT_TRUE(
            near_colour(picture.pixel(c.photo.left() + 95, c.photo.top() - 2), 255, 255, 255, 8));
    }
}

TEST_F(PreviewTest, AMarketplaceGoalShowsTheProductFillingItsWhiteSquare) {
    // A product 560 pixels wide: enough for a square of 600, not for one of 2000.
    const std::filesystem::path file = home() / "shoe.jpg";
    save(product_photo({800, 600, {120, 100, 680, 500}, ProductLook::Dark, 0}), file);
    ui::QuorvelApp& window = start();
    struct Case {
        const char* side;
        int product_width;
    };
    // For a side of 600 the product takes 168 of the square's 191 pixels, about 88 percent. For
    // 2000 it is not enlarged, so its 560 pixels show as 560 * 191 / 2000 = 53.5, expected as 53.
    for (const Case& c : {Case{"600", 168}, Case{"2000", 53}}) {
        SCOPED_TRACE(c.side);
        window.max_width_var().set(c.side);
        const QImage picture = preview_of(file, "Amazon Main Image");
        EXPECT_EQ(picture_area(picture), QRect(69, 12, 191, 191));
        int dark = 0;
        // Measures the product along the middle row of the square, counting pixels darker than
        // 128; the one pixel of tolerance is for its blended edges.
        for (int x = 69; x < 69 + 191; ++x) {
            dark += qRed(picture.pixel(x, 12 + 95)) < 128 ? 1 : 0;
        }
        EXPECT_NEAR(dark, c.product_width, 1);
        EXPECT_EQ(picture.pixel(70, 13), qRgba(255, 255, 255, 255)) << "pure white around it";
    }
}

TEST_F(PreviewTest, TheWatermarkIsDrawnAtPreviewSize) {
    const std::filesystem::path file = home() / "photo.jpg";
    write_jpeg(file, 4000, 3000, {40, 40, 40});
    ui::QuorvelApp& window = start();
    window.watermark_text_var().set("Shop");
    window.watermark_size_var().set("Large");
    window.watermark_position_var().set("Top left");
    const QImage marked = preview_of(file, "Marketplace Standard");
    // Blank text on the same file gives the reference, so a pixel that differs between the two
    // pictures belongs to the mark, and JPEG noise cancels out.
    window.watermark_text_var().set("   ");
    api().refresh_preview();
    settle_preview();
    const QImage plain = window.preview_photo().convertToFormat(QImage::Format_ARGB32);

    // Letters of 18 pixels with a padding of 8 from the picture's top-left corner at (37, 12).
    QRect changed;
    for (int y = 0; y < marked.height(); ++y) {
        for (int x = 0; x < marked.width(); ++x) {
            if (marked.pixel(x, y) != plain.pixel(x, y)) {
                changed |= QRect(x, y, 1, 1);
            }
        }
    }
    ASSERT_FALSE(changed.isEmpty());
    // The mark may reach up to 4 pixels into its padding, so its left edge is at least 41 and its
    // top lies between 16 and 20.
    EXPECT_GE(changed.left(), 37 + 8 - 4);
    EXPECT_GE(changed.top(), 12 + 8 - 4);
    EXPECT_LE(changed.top(), 12 + 8);
    EXPECT_GE(changed.height(), 14);
    EXPECT_LE(changed.height(), 40);
}

TEST_F(PreviewTest, AVanishedFileShowsTheRedErrorText) {
    const std::filesystem::path file = home() / "gone.jpg";
    write_jpeg(file, 300, 200);
    ui::QuorvelApp& window = start();
    preview_of(file, "Marketplace Standard");
    std::filesystem::remove(file);
    api().refresh_preview();
    settle_preview();
    EXPECT_FALSE(preview_canvas()->has_picture());
    EXPECT_TRUE(window.preview_photo().isNull());
    EXPECT_EQ(preview_canvas()->text(), "Preview unavailable\nNo such file or directory");
    EXPECT_EQ(preview_canvas()->text_colour(), QColor(0x9b, 0x22, 0x26));
    EXPECT_EQ(preview_canvas()->text_wrap_width(), 300);
    EXPECT_EQ(window.preview_name_var().get(), "gone.jpg");

    write_bytes(file, "not an image at all");
    api().refresh_preview();
    settle_preview();
    EXPECT_TRUE(preview_canvas()->text().startsWith("Preview unavailable\n"));
    EXPECT_GT(preview_canvas()->text().size(), QString("Preview unavailable\n").size());
}

TEST_F(PreviewTest, AChangedFileIsReadAgainAtOnce) {
    const std::filesystem::path file = home() / "edit.png";
    write_png(file, 400, 300, {200, 40, 40});
    ui::QuorvelApp& window = start();
    const QImage before = preview_of(file, "Marketplace Standard");
    EXPECT_TRUE(near_colour(before.pixel(165, 107), 200, 40, 40));
    // Same name, but another colour and orientation: a picture kept from the first read would fail
    // both checks. The point (165, 107) lies on the photo either way.
    write_png(file, 300, 400, {40, 200, 40});
    api().refresh_preview();
    settle_preview();
    const QImage after = window.preview_photo().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(near_colour(after.pixel(165, 107), 40, 200, 40));
    EXPECT_EQ(picture_area(after), QRect(93, 12, 143, 191));
}

TEST_F(PreviewTest, TheProcessingViewVeilsThePlainPreview) {
    QStringList files;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        write_jpeg(home() / name, 600, 400, {200, 40, 40});
        files.append(QString::fromStdString((home() / name).string()));
    }
    ui::QuorvelApp& window = start();
    window.preset_var().set("Square Listing");
    seams->files_to_open = files;
    window.select_images();
    api().set_converting(true);

    // Views count from 1 and list rows from 0, so view 2 selects row 1. The total of 5 need not
    // match the three files listed.
    api().show_processing_preview(home() / "b.jpg", 2, 5);
    settle_processing_view();
    EXPECT_EQ(window.preview_name_var().get(), "b.jpg");
    ASSERT_EQ(file_listbox()->selectedItems().size(), 1);
    EXPECT_EQ(file_listbox()->row(file_listbox()->selectedItems().front()), 1);
    const QImage view = window.preview_photo().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(view.size(), QSize(330, 215));
    // Veil (210, 216, 222) at 150 of 255 over the grey background, and over the photo: the
    // plain preview, not the square of the chosen goal.
    EXPECT_TRUE(near_colour(view.pixel(2, 2), 219, 223, 227, 2));
    // A veiled channel is (colour * 105 + veil * 150) / 255; the photo's red gives (200 * 105 +
    // 210 * 150) / 255 = 206. The plain photo starts near x 21 and covers this point, while a
    // square would start at 69 and leave veiled grey here.
    EXPECT_TRUE(near_colour(view.pixel(40, 20), 206, 144, 147, 4));
    // The white box in the middle, partly transparent.
    const QRgb box = view.pixel(165, 107 - 3);
    // The box keeps an alpha of 220 in the finished picture, so this pixel tells a processing view
    // from an opaque plain preview; a later test uses it for that.
    EXPECT_EQ(qAlpha(view.pixel(60, 107)), 220);
    EXPECT_GT(qRed(box) + qGreen(box) + qBlue(box), 0);
    // Dark title text somewhere in the box's upper half.
    bool title_ink = false;
    for (int y = 80; y < 107; ++y) {
        for (int x = 100; x < 230; ++x) {
            const QRgb pixel = view.pixel(x, y);
            title_ink = title_ink || (qRed(pixel) < 90 && qBlue(pixel) < 120);
        }
    }
    EXPECT_TRUE(title_ink);

    api().refresh_preview();
    settle_preview();
    EXPECT_EQ(window.preview_photo().convertToFormat(QImage::Format_ARGB32), view)
        << "no redraw during a batch";

    std::filesystem::remove(home() / "c.jpg");
    api().show_processing_preview(home() / "c.jpg", 3, 5);
    settle_processing_view();
    EXPECT_EQ(preview_canvas()->text(),
              "Processing preview unavailable\nNo such file or directory");
    EXPECT_EQ(file_listbox()->row(file_listbox()->selectedItems().front()), 2);

    // With the batch over, refresh_preview() draws again. The selection has stayed on the row of
    // the last view, the removed c.jpg, so the ordinary error replaces the one of the processing
    // view.
    api().set_converting(false);
    api().refresh_preview();
    settle_preview();
    EXPECT_EQ(preview_canvas()->text(), "Preview unavailable\nNo such file or directory");
}

TEST_F(PreviewTest, AViewMadeAheadIsDrawnInThePollThatBringsItsTurn) {
    QStringList files;
    std::vector<std::filesystem::path> paths;
    const std::vector<std::vector<double>> colours = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}};
    for (const char* name : {"v0.jpg", "v1.jpg", "v2.jpg"}) {
        paths.push_back(home() / name);
        write_jpeg(paths.back(), 300, 200, colours[paths.size() - 1]);
        files.append(QString::fromStdString(paths.back().string()));
    }
    ui::QuorvelApp& window = start();
    seams->files_to_open = files;
    window.select_images();
    // As a batch starts: its views are begun at once, while the list's preview is still due.
    api().set_converting(true, 3);
    api().processing_views().start(paths);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return api().processing_views().view(2) && api().processing_views().view(3); }));

    for (std::size_t index = 1; index <= 3; ++index) {
        SCOPED_TRACE(index);
        if (index > 1) {
            api().conversion_queue().push(
                batch::ProgressDoneEvent{index - 1, 3, 5.0, index - 1, 0});
        }
        api().conversion_queue().push(
            batch::ProgressStartEvent{index, 3, paths[index - 1].filename().string(),
                                      paths[index - 1], settings::OutputFormat::Jpg});
        // The test runs no event loop between this poll and the checks, so a picture still to be
        // delivered by the loader would come too late to pass.
        api().poll_conversion_queue();
        const std::optional<ui::PreviewLoader::Outcome> view = api().processing_views().view(index);
        ASSERT_TRUE(view);
        EXPECT_EQ(preview_canvas()->picture(), view->picture) << "drawn in the same poll";
        // The veil (210, 216, 222) at 150 of 255 over the image's own colour.
        const auto veiled = [&](std::size_t band, double veil) {
            return static_cast<int>((colours[index - 1][band] * 105 + veil * 150) / 255);
        };
        // The point (165, 30) lies on the photo, above the box in the middle. For the first image
        // its red is (200 * 105 + 210 * 150) / 255, cut to 205. The three files differ in colour,
        // so a view of the wrong image would fail.
        EXPECT_TRUE(near_colour(view->picture.pixel(165, 30), veiled(0, 210), veiled(1, 216),
                                veiled(2, 222)))
            << "its own image under the veil";
        EXPECT_EQ(window.preview_name_var().get(),
                  QString::fromStdString(paths[index - 1].filename().string()));
    }
    // The list's preview that was due never covers the view.
    settle_preview();
    QTest::qWait(30);
    EXPECT_EQ(preview_canvas()->picture(), api().processing_views().view(3)->picture);
}

TEST_F(PreviewTest, AnIndexOutsideTheListDrawsTheEmptyHint) {
    write_jpeg(home() / "a.jpg", 50, 50);
    ui::QuorvelApp& window = start();
    seams->files_to_open = {QString::fromStdString((home() / "a.jpg").string())};
    window.select_images();
    api().show_preview_for_index(5);
    EXPECT_EQ(preview_canvas()->text(), "Add images first\nthen select one for preview");
    EXPECT_EQ(window.preview_name_var().get(), "a.jpg") << "the name line is not changed";
}

// The preview composed on the calling thread, as the pane showed it when it drew synchronously.
QImage composed_here(const std::filesystem::path& file, bool square_mode = false,
                     const engine::WatermarkOptions& watermark = {}) {
    ui::PreviewSource source;
    // Uses the same source and composing code as the preview, so tests can ask for equal pixels
    // instead of near ones. The cast brings the bands to the 8 bits QImage expects.
    const vips::VImage picture =
        ui::create_preview_image(source.load(file), square_mode, watermark).cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    void* data = picture.write_to_memory(&size);
    // This QImage only points into the libvips buffer, so copy() has to take the pixels before
    // g_free() releases it. The rows are packed, which makes the stride four bytes times the
    // width.
    const QImage image = QImage(static_cast<const uchar*>(data), picture.width(), picture.height(),
                                picture.width() * 4, QImage::Format_RGBA8888)
                             .copy();
    g_free(data);
    return image;
}

TEST_F(PreviewTest, StartUpShowsTheWindowBeforeTheRestoredPreviewIsDecoded) {
    const std::filesystem::path file = home() / "restored.png";
    write_png(file, 900, 600, {200, 40, 40});
    // Written before start(), so that the window finds them. They name no watermark position or
    // size, which is why the expected picture below uses bottom right and normal.
    write_settings({{"selected_files", {file.string()}},
                    {"preset", "Square Listing"},
                    {"watermark_text", "Shop"}});

    ui::QuorvelApp& window = start();
    EXPECT_EQ(preview_canvas()->text(), "Add images first\nthen select one for preview")
        << "nothing is read before the event loop runs";
    api().finish_restore();
    EXPECT_EQ(window.preview_name_var().get(), "restored.png");
    EXPECT_EQ(window.status_var().get(), "Ready. Last selected image was restored.");
    EXPECT_EQ(preview_canvas()->text(), "Add images first\nthen select one for preview")
        << "the picture is decoded off the UI thread";
    EXPECT_TRUE(window.preview_photo().isNull());

    settle_preview();
    EXPECT_EQ(window.preview_photo(),
              composed_here(file, true,
                            {"Shop", settings::WatermarkPosition::BottomRight,
                             settings::WatermarkSize::Normal}));
    EXPECT_EQ(preview_canvas()->picture(), window.preview_photo());
}

TEST_F(PreviewTest, ThePaneKeepsItsDrawingUntilTheNextPictureIsReady) {
    const std::filesystem::path a = home() / "a.png";
    const std::filesystem::path b = home() / "b.png";
    const std::filesystem::path c = home() / "c.jpg";
    write_png(a, 400, 300, {200, 40, 40});
    write_png(b, 300, 400, {40, 40, 200});
    write_jpeg(c, 500, 300, {40, 200, 40});
    ui::QuorvelApp& window = start();
    seams->files_to_open = {QString::fromStdString(a.string()), QString::fromStdString(b.string()),
                            QString::fromStdString(c.string())};
    window.select_images();
    settle_preview();
    const QImage first = window.preview_photo();
    ASSERT_EQ(first, composed_here(a));

    // A click on another row: the name at once, the picture when it is ready.
    file_listbox()->setCurrentRow(1);
    EXPECT_EQ(window.preview_name_var().get(), "b.png");
    EXPECT_EQ(window.preview_photo(), first);
    EXPECT_EQ(preview_canvas()->picture(), first);
    settle_preview();
    const QImage second = window.preview_photo();
    EXPECT_EQ(second, composed_here(b));

    // The processing view likewise.
    api().set_converting(true);
    api().show_processing_preview(c, 3, 3);
    EXPECT_EQ(file_listbox()->currentRow(), 2);
    EXPECT_EQ(window.preview_name_var().get(), "c.jpg");
    EXPECT_EQ(preview_canvas()->picture(), second);
    settle_processing_view();
    EXPECT_NE(window.preview_photo(), second);
    EXPECT_EQ(qAlpha(window.preview_photo().pixel(60, 107)), 220) << "the processing box";
    // Has to come before the refresh below, which would draw nothing during a batch and leave no
    // picture on its way.
    api().set_converting(false);

    // A drawing made meanwhile wins over a picture still on its way.
    api().refresh_preview();
    // No event loop has run since the refresh, so its picture is still to come when the list is
    // emptied. It must then be dropped, or it would cover the hint.
    window.clear_selection();
    settle_preview();
    EXPECT_EQ(preview_canvas()->text(), "Add images first\nthen select one for preview");
    EXPECT_TRUE(window.preview_photo().isNull());
}

// While the next picture is made, the old one is veiled under a turning spinner, once the
// work has taken longer than a quick redraw; the next picture or text ends it at once.
TEST_F(PreviewTest, ABusyCanvasVeilsItsPictureUnderASpinner) {
    ui::PreviewCanvas canvas(330, 215);
    QImage red(330, 215, QImage::Format_RGBA8888);
    red.fill(QColor(200, 40, 40));
    canvas.show_picture(red, QStringLiteral("red"));
    // Sample points on the canvas: (20, 20) is plain picture, away from the spinner, and (166, 94)
    // is where its top dot sits, 13 pixels above the middle.
    const auto corner = [&canvas] { return canvas.grab().toImage().pixelColor(20, 20); };
    const auto top_dot = [&canvas] { return canvas.grab().toImage().pixelColor(166, 94); };
    ASSERT_EQ(corner(), QColor(200, 40, 40));

    canvas.set_busy(true);
    // Being busy and showing it are two states: the first holds at once, the second after a delay.
    // So the corner is still unveiled here, and the test then waits up to two seconds for the
    // sign.
    EXPECT_TRUE(canvas.is_busy());
    EXPECT_FALSE(canvas.shows_busy_sign()) << "no sign for a quick redraw";
    EXPECT_EQ(corner(), QColor(200, 40, 40));
    ASSERT_TRUE(QTest::qWaitFor([&canvas] { return canvas.shows_busy_sign(); }, 2000));
    const QColor veiled = corner();
    EXPECT_GT(veiled.green(), 100) << "the picture shows paler through the veil";
    EXPECT_GT(veiled.red(), 200);
    const QColor dot = top_dot();
    // In the bare picture red leads blue by 160, so blue ahead of red by more than 30 has to come
    // from the dot.
    EXPECT_GT(dot.blue(), dot.red() + 30) << "the spinner's top dot, in the window's blue";
    // The spinner turns: two frames a step apart differ.
    const QImage frame = canvas.grab().toImage();
    QTest::qWait(ui::PreviewCanvas::SPINNER_STEP_MILLISECONDS * 3);
    EXPECT_NE(canvas.grab().toImage(), frame);

    canvas.show_text(QStringLiteral("done"), Qt::black, QFont(), 0);
    EXPECT_FALSE(canvas.is_busy());
    canvas.show_picture(red, QStringLiteral("red"));
    EXPECT_EQ(corner(), QColor(200, 40, 40));
}

TEST(PreviewLoader, OnlyTheNewestRequestIsDeliveredAndAnOutdatedResultIsDropped) {
    ui::PreviewLoader loader;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> ran;
    std::vector<QString> delivered;
    // Makes a job that notes its name when it starts and returns it as the error text, which
    // deliver() collects. The mutex guards ran because jobs run on the loader's thread. Name and
    // flag are copied into the job, as they end with this call; the rest is held by reference and
    // has to outlive it.
    const auto work = [&](std::string name, bool wait) {
        return [&, name, wait](ui::PreviewSource&) {
            {
                const std::lock_guard lock(mutex);
                ran.push_back(name);
            }
            if (wait) {
                released.wait();
            }
            return ui::PreviewLoader::Outcome{QImage(), QString::fromStdString(name)};
        };
    };
    const auto deliver = [&](const ui::PreviewLoader::Outcome& outcome) {
        delivered.push_back(outcome.error);
    };
    const auto ran_count = [&] {
        const std::lock_guard lock(mutex);
        return ran.size();
    };

    loader.request(work("first", true), deliver);
    // The first job has to be running before the next requests come in. If it were still waiting
    // it would simply be replaced, and no result would be outdated on arrival.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran_count() == 1; }));
    loader.request(work("second", false), deliver);
    // Takes the place of the second, which waits behind the blocked first job. After the release
    // the first result is outdated and dropped, so the third alone is delivered.
    loader.request(work("third", false), deliver);
    EXPECT_FALSE(loader.is_idle());
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader.is_idle(); }));
    EXPECT_EQ(delivered, std::vector<QString>{"third"});
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "third"})) << "the second never started";

    loader.request(work("fourth", false), deliver);
    loader.cancel();
    EXPECT_TRUE(loader.is_idle());
    // After cancel() the loader is idle at once, though its thread may still be in a job. The test
    // waits for the thread too, since jobs refer to its local variables, then gives a stray
    // delivery 50 milliseconds to show up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loader.is_working(); }));
    QTest::qWait(50);
    EXPECT_EQ(delivered, std::vector<QString>{"third"}) << "nothing after a cancel";
}

TEST(FitInsideSize, KeepsTheProportionAsCloselyAsWholePixelsAllow) {
    struct Case {
        int width;
        int height;
        ui::PictureSize expected;
    };
    // 307 x 191 is one pixel too wide: 191 * 306 / 307 = 190.4 gives 190. For 1 x 10000 the width
    // would come to 0.02 and is raised to 1, so a thin picture does not vanish. 100 x 80 already
    // fits and is not enlarged.
    const std::vector<Case> cases = {
        {4000, 3000, {255, 191}}, {3000, 4000, {143, 191}}, {6000, 1000, {306, 51}},
        {100, 80, {100, 80}},     {306, 191, {306, 191}},   {307, 191, {306, 190}},
        {5640, 3172, {306, 172}}, {1, 10000, {1, 191}},     {10000, 1, {306, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(ui::fit_inside_size(c.width, c.height, 306, 191), c.expected);
    }
    // The canvas of 330 x 215 less 12 on each side; the square takes the smaller of the two.
    EXPECT_EQ(ui::preview_available_size(), (ui::PictureSize{306, 191}));
    EXPECT_EQ(ui::preview_square_side(), 191);
}

}  // namespace
}  // namespace quorvel::testing
