/*
 * Runs whole conversions on pictures drawn by the tests and checks the results by reading them
 * back. A typical test saves an input with a chosen libvips suffix, turns its path into
 * ConversionArgs through the fixture, calls convert_single_image and compares size, bands and
 * sample pixels with figures worked out by hand. Where the written file is not the point,
 * decode_for_goals, render_from_decoded and render_output are called directly and their bytes
 * compared. The tests share no state: the fixture gives each one a fresh temporary folder, so the
 * numbering of output names starts anew each time.
 */
#include "engine/pipeline.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/encoders.h"
#include "engine/image.h"
#include "support/conversion_args.h"
#include "support/failure.h"
#include "support/images.h"
#include "support/product_photos.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::failure_message;
using quorvel::testing::flat_image;
using quorvel::testing::gradient_image;
using quorvel::testing::pixel;
using quorvel::testing::read_back;
using quorvel::testing::save;
using quorvel::testing::TempDir;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Optional;

// Inputs normally go straight into `dir` and results into its subfolder, so a listing of the
// subfolder shows what the conversions left behind. GoogleTest builds a new fixture for each test
// and calls SetUp before the body, so the subfolder exists by the time args() points a conversion
// at it.
class PipelineTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path out() const { return dir / "out"; }
    void SetUp() override { fs::create_directory(out()); }

    // The default limit of 1600 is wider than many of the test pictures, and those keep their size
    // because a conversion does not enlarge: the 60 x 30 picture of the orientation test comes out
    // 60 x 30.
    ConversionArgs args(const fs::path& input,
                        settings::OutputFormat format = settings::OutputFormat::Jpg,
                        int max_width = 1600) {
        return quorvel::testing::args_for(input).into(out()).format(format).max_width(max_width);
    }
    // Gives bare file names in whatever order the system lists them, which is enough for the
    // checks for emptiness; sort them before comparing with an exact list.
    std::vector<fs::path> outputs() const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(out())) {
            names.push_back(entry.path().filename());
        }
        return names;
    }
};

TEST_F(PipelineTest, WidthLimitRoundsHalfToEvenAndNeverEnlarges) {
    struct Case {
        int width, height, max_width, out_width, out_height;
    };
    // The first two rows work as a pair: 1005 * 1000 / 2000 = 502.5 would become 503 if halves
    // went up, and 1003 * 1000 / 2000 = 501.5 would become 501 if they were cut off, so only
    // rounding to even gives 502 for both. In the row of 4000 x 3 the height would be 3 * 300 /
    // 4000 = 0.225, which rounds to zero and is raised to one.
    const Case cases[] = {
        {2000, 1005, 1000, 1000, 502},   // 502.5 goes to the even 502
        {2000, 1003, 1000, 1000, 502},   // 501.5 goes to the even 502
        {1200, 800, 1600, 1200, 800},    // never enlarged
        {1000, 6000, 1600, 1000, 6000},  // only the width is limited
        {4000, 3, 300, 300, 1},          // never below one pixel
        {38403, 4, 1600, 1600, 1},       // far too flat to be scaled while decoding
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // JPEG, so that large pictures are scaled while they are decoded.
        const fs::path input =
            dir / ("in_" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".jpg");
        save(gradient_image(c.width, c.height), input, ".jpg[Q=95]");
        const vips::VImage result =
            read_back(convert_single_image(args(input, settings::OutputFormat::Png, c.max_width)));
        EXPECT_EQ(result.width(), c.out_width);
        EXPECT_EQ(result.height(), c.out_height);
    }
}

TEST_F(PipelineTest, SquareModeCentresOnWhiteWithoutCropping) {
    struct Case {
        int width, height, side;
        int pic_width, pic_height, left, top;
    };
    // Left and top are half of what the picture leaves free, rounded down, so an odd pixel goes to
    // the right or the bottom. For 3000 x 2000 the height is 2000 * 1600 / 3000 = 1067 after
    // rounding, and (1600 - 1067) / 2 = 266.5 gives a top of 266. For 1599 x 1000 the one spare
    // column lies wholly on the right, hence a left of 0.
    const Case cases[] = {
        {800, 600, 1600, 800, 600, 400, 500},
        {3000, 2000, 1600, 1600, 1067, 0, 266},
        {1000, 2000, 1600, 800, 1600, 400, 0},
        {1599, 1000, 1600, 1599, 1000, 0, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const fs::path input = dir / ("sq_" + std::to_string(c.width) + ".jpg");
        // Black, so the white canvas around it shows where the picture sits.
        save(flat_image(c.width, c.height, {0, 0, 0}), input, ".jpg[Q=95]");
        ConversionArgs a = args(input, settings::OutputFormat::Png, c.side);
        a.output.square_mode = true;
        const vips::VImage result = read_back(convert_single_image(a));
        ASSERT_EQ(result.width(), c.side);
        ASSERT_EQ(result.height(), c.side);
        EXPECT_EQ(result.bands(), 4);  // the square canvas is RGBA
        // Picture corners are dark, the pixels just outside them white.
        const int right = c.left + c.pic_width - 1;
        // Right and bottom are the last pixels inside the picture, not the first outside. The
        // guards below keep the probes on the canvas: for 3000 x 2000 right is 1599, and column
        // 1600 does not exist. For 1599 x 1000 right is 1598, so the single white column 1599 is
        // still checked.
        const int bottom = c.top + c.pic_height - 1;
        EXPECT_LT(pixel(result, c.left, c.top)[0], 40);
        EXPECT_LT(pixel(result, right, bottom)[0], 40);
        if (c.left > 0) {
            EXPECT_EQ(pixel(result, c.left - 1, c.top + 5)[0], 255);
        }
        if (c.top > 0) {
            EXPECT_EQ(pixel(result, c.left + 5, c.top - 1)[0], 255);
        }
        if (right + 1 < c.side) {
            EXPECT_EQ(pixel(result, right + 1, bottom - 5)[0], 255);
        }
        if (bottom + 1 < c.side) {
            EXPECT_EQ(pixel(result, right - 5, bottom + 1)[0], 255);
        }
        // In each of the four cases the left or the top offset is above zero, so this corner is
        // canvas and not picture: it shows that the white around the product is opaque.
        EXPECT_EQ(pixel(result, 0, 0)[3], 255);
    }
}

// Builds the stored picture that shows `upright` once orientation `o` is applied, without
// using the library's own orientation code.
vips::VImage stored_for(const vips::VImage& upright, int o) {
    // Each case is the inverse of the turn that its tag asks for. Tag 6 asks for a quarter turn
    // clockwise, so the stored picture is turned 270 degrees: the top-left corner of a 60 x 30
    // picture then sits at the bottom left of a 30 x 60 one. Tags 2, 3, 4, 5 and 7 undo
    // themselves. Swapping 6 and 8 here would make the tests demand upside-down results.
    switch (o) {
        case 2:
            return upright.fliphor();
        case 3:
            return upright.rot180();
        case 4:
            return upright.flipver();
        case 5:
            return upright.rot90().fliphor();  // transpose
        case 6:
            return upright.rot270();
        case 7:
            return upright.rot90().flipver();  // transverse
        case 8:
            return upright.rot90();
        default:
            return upright;
    }
}

TEST_F(PipelineTest, EveryOrientationComesOutUpright) {
    // 60x30, red block in the top-left corner, green block in the bottom-right, grey elsewhere.
    vips::VImage upright = flat_image(60, 30, {128, 128, 128});
    // Unequal sides and a marked corner tell all eight cases apart: a quarter turn left out
    // changes the size, while a wrong flip or half turn keeps the size but moves the red block
    // away from the top left.
    upright = upright.insert(flat_image(15, 10, {255, 0, 0}), 0, 0);
    upright = upright.insert(flat_image(15, 10, {0, 255, 0}), 45, 20);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        // A VImage is a counted reference, and for orientation 1 stored_for hands back `upright`
        // itself. Without the copy, the tag set on the next line would land on the picture that
        // the later rounds start from.
        vips::VImage stored = stored_for(upright, o).copy();
        stored.set(VIPS_META_ORIENTATION, o);
        const fs::path input = dir / ("orient_" + std::to_string(o) + ".jpg");
        save(stored, input, ".jpg[Q=98]");
        const vips::VImage result = read_back(convert_single_image(args(input)));
        ASSERT_EQ(result.width(), 60);
        ASSERT_EQ(result.height(), 30);
        EXPECT_GT(pixel(result, 4, 4)[0], 200);  // red top left
        EXPECT_LT(pixel(result, 4, 4)[1], 60);
        EXPECT_GT(pixel(result, 55, 25)[1], 200);  // green bottom right
        EXPECT_LT(pixel(result, 55, 25)[0], 60);
        // The pixels are already turned, so a tag left in the output would make a viewer turn them
        // a second time.
        EXPECT_EQ(result.get_typeof(VIPS_META_ORIENTATION), 0u);
        EXPECT_EQ(result.get_typeof(VIPS_META_EXIF_NAME), 0u);
    }
}

// Tag 6 makes the stored 4000 x 3000 an upright 3000 x 4000, and the limit applies to that width:
// 4000 * 1600 / 3000 = 2133 after rounding. Limiting the stored width instead would give 1600 x
// 1200, which turns into 1200 x 1600.
TEST_F(PipelineTest, RotatedPhotoIsSizedByItsUprightShape) {
    vips::VImage stored = gradient_image(4000, 3000).copy();
    stored.set(VIPS_META_ORIENTATION, 6);
    const fs::path input = dir / "camera.jpg";
    save(stored, input, ".jpg[Q=80]");
    const vips::VImage result = read_back(convert_single_image(args(input)));
    EXPECT_EQ(result.width(), 1600);
    EXPECT_EQ(result.height(), 2133);
}

TEST_F(PipelineTest, LongestSideLimitsPortraitAndLandscapeAlike) {
    struct Case {
        int width, height, orientation, longest, out_width, out_height;
    };
    const Case cases[] = {
        {2000, 1500, 1, 800, 800, 600},    // landscape: the width is the longer side
        {1500, 2000, 1, 800, 600, 800},    // portrait: the height is limited, unlike Max width
        {2000, 1500, 6, 800, 600, 800},    // stored sideways: its upright shape counts
        {1005, 2000, 1, 1000, 502, 1000},  // 502.5 goes to the even 502
        {500, 3000, 1, 1600, 267, 1600},   // a tall picture that Max width would keep whole
        {1500, 1500, 1, 1000, 1000, 1000}, {800, 1200, 1, 1600, 800, 1200},  // never enlarged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " turned " +
                     std::to_string(c.orientation));
        vips::VImage stored = gradient_image(c.width, c.height).copy();
        stored.set(VIPS_META_ORIENTATION, c.orientation);
        // The orientation belongs in the name because two cases share 2000 x 1500 and differ in
        // nothing else about their input.
        const fs::path input =
            dir / ("in_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                   std::to_string(c.orientation) + ".jpg");
        save(stored, input, ".jpg[Q=95]");
        // The limit goes in through the same argument as a width limit; size_mode on the next line
        // decides which side the number applies to. For 500 x 3000 and 1600, the height becomes
        // 1600 and the width 500 * 1600 / 3000 = 267 after rounding.
        ConversionArgs longest = args(input, settings::OutputFormat::Png, c.longest);
        longest.output.size_mode = settings::SizeMode::LongestSide;
        const vips::VImage result = read_back(convert_single_image(longest));
        EXPECT_EQ(result.width(), c.out_width);
        EXPECT_EQ(result.height(), c.out_height);
    }
}

TEST_F(PipelineTest, SeveralGoalsShareTheDecodeOfTheGoalThatKeepsMostOfThePhoto) {
    const fs::path input = dir / "camera.jpg";
    save(gradient_image(4000, 3000), input, ".jpg[Q=90]");
    // The widths are chosen to need different decoder scales of the 4000 pixels. For 600 a quarter
    // (1000) is enough and an eighth (500) is not; for 1500 a quarter is too small and a half
    // (2000) is the first that will do.
    const ConversionArgs small = args(input, settings::OutputFormat::Jpg, 600);
    const ConversionArgs large = args(input, settings::OutputFormat::Webp, 1500);
    // Alone, the small goal lets the decoder scale to a quarter, the large one to a half.
    EXPECT_EQ(decode_for_goals(std::span(&small, 1)).image.width(), 1000);
    // The smaller goal stands first on purpose: a decode that simply followed the first goal would
    // be 1000 wide and fail the check below.
    const std::vector<ConversionArgs> goals = {small, large};
    const DecodedImage photo = decode_for_goals(goals);
    EXPECT_EQ(photo.image.width(), 2000);

    // The goal whose decode it is gets its own bytes; the other the same size from more pixels.
    EXPECT_EQ(render_from_decoded(photo, large).encoding, render_output(large));
    const Encoding from_shared = render_from_decoded(photo, small).encoding;
    const Encoding alone = render_output(small);
    // libvips reads from these bytes without copying them, so each encoding is kept in a variable
    // that outlives the picture made from it. The two pictures are compared with a tolerance
    // because one reaches 600 pixels from 2000 and the other from 1000.
    const vips::VImage shared_picture =
        vips::VImage::new_from_buffer(from_shared.data(), from_shared.size(), "");
    const vips::VImage alone_picture =
        vips::VImage::new_from_buffer(alone.data(), alone.size(), "");
    ASSERT_EQ(shared_picture.width(), 600);
    ASSERT_EQ(shared_picture.height(), 450);
    EXPECT_LT(quorvel::testing::rmse(shared_picture, alone_picture), 0.01);
}

// The product spans 150 to 450 across and 90 to 330 down, so it is 300 x 240. Its longer side has
// to fill 0.88 of the 300 pixel square, which is 264 pixels; the shorter side follows at the same
// scale, 240 * 264 / 300 = 211. Framing the picture as it is stored, on its side, would swap the
// two figures.
TEST_F(PipelineTest, AGoalThatFramesFillsTheSquareWithTheUprightProduct) {
    // A product wider than tall, stored on its side as a phone held upright stores it.
    const vips::VImage upright = quorvel::testing::product_photo(
        {600, 450, {150, 90, 450, 330}, quorvel::testing::ProductLook::Colourful, 0});
    vips::VImage stored = stored_for(upright, 6).copy();
    stored.set(VIPS_META_ORIENTATION, 6);
    const fs::path input = dir / "phone.jpg";
    save(stored, input, ".jpg[Q=95]");
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Png, settings::OutputFormat::Webp}) {
        SCOPED_TRACE(std::string(settings::name_of(format)));
        ConversionArgs framing = args(input, format, 300);
        framing.output.framing = settings::framing_of("Amazon Main Image");
        const RenderedOutput rendered = render_output_with_facts(framing);
        // Has to be an ASSERT, since the lines below dereference the optional facts.
        ASSERT_TRUE(rendered.framing);
        EXPECT_EQ(rendered.framing->outcome, FramingOutcome::Framed);
        EXPECT_NEAR(rendered.framing->fill, 0.88, 0.01);
        const vips::VImage result =
            vips::VImage::new_from_buffer(rendered.encoding.data(), rendered.encoding.size(), "");
        EXPECT_EQ(result.width(), 300);
        EXPECT_EQ(result.height(), 300);
        // Upright: the product's 264 pixels run across, its 211 down (beside its label).
        const vips::VImage column = result.extract_area(44, 0, 1, 300);
        const vips::VImage row = result.extract_area(0, 76, 300, 1);
        // A libvips comparison yields 255 where it holds and 0 elsewhere, so the average times 300
        // / 255 is the number of product pixels on the line. With 264 of 300 matching, the average
        // is 224.4, and 224.4 * 300 / 255 gives 264 again.
        EXPECT_NEAR((row.extract_band(1) < 230).avg() * 300 / 255, 264, 2);
        EXPECT_NEAR((column.extract_band(1) < 230).avg() * 300 / 255, 211, 2);
        // A framed PNG carries no alpha band, unlike the RGBA canvas that square_mode produces.
        if (format == settings::OutputFormat::Png) {
            EXPECT_EQ(quorvel::testing::image_mode(result), "RGB");
        }
    }
    // Without framing the same conversion carries no facts.
    EXPECT_FALSE(render_output_with_facts(args(input)).framing);
}

TEST_F(PipelineTest, TransparencyIsFlattenedForJpegAndKeptOtherwise) {
    // Left half opaque red, right half fully transparent.
    vips::VImage rgba = flat_image(40, 20, {255, 0, 0, 255});
    // The invisible half is blue, not white or black, so that a JPEG made by merely dropping the
    // alpha band is caught: its red value at (30, 10) would be near 0 instead of at least 250.
    rgba = rgba.insert(flat_image(20, 20, {0, 0, 255, 0}), 20, 0);
    const fs::path input = dir / "cutout.png";
    save(rgba, input);

    const vips::VImage jpg =
        read_back(convert_single_image(args(input, settings::OutputFormat::Jpg)));
    EXPECT_EQ(jpg.bands(), 3);
    EXPECT_THAT(pixel(jpg, 30, 10),
                ElementsAre(::testing::Ge(250), ::testing::Ge(250), ::testing::Ge(250)));
    EXPECT_GT(pixel(jpg, 5, 10)[0], 240);

    const vips::VImage png =
        read_back(convert_single_image(args(input, settings::OutputFormat::Png)));
    EXPECT_EQ(png.bands(), 4);
    EXPECT_EQ(pixel(png, 30, 10)[3], 0);
    EXPECT_EQ(pixel(png, 5, 10)[3], 255);

    const vips::VImage webp =
        read_back(convert_single_image(args(input, settings::OutputFormat::Webp)));
    EXPECT_EQ(webp.bands(), 4);
    EXPECT_LT(pixel(webp, 30, 10)[3], 5);
}

TEST_F(PipelineTest, ShrunkTransparencyForJpegLooksAsIfResizedBeforeItMetWhite) {
    // Soft and hard edges of transparency over colour, shrunk by a factor of 3.7.
    vips::VImage colour = gradient_image(1480, 740);
    // Alpha rises from left to right across the whole width, and the next line cuts a fully
    // transparent hole with sharp edges into it. Where colour and transparency change together,
    // resizing without weighting colour by alpha would let hidden colours bleed into the visible
    // ones.
    vips::VImage alpha = (vips::VImage::xyz(1480, 740)[0] * (255.0 / 1480)).cast(VIPS_FORMAT_UCHAR);
    alpha = alpha.insert(flat_image(200, 300, {0}), 600, 200);
    const vips::VImage rgba = colour.bandjoin(alpha).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const fs::path input = dir / "cutout.png";
    save(rgba, input);

    ConversionArgs a = args(input, settings::OutputFormat::Jpg, 400);
    // Has to match the quality given to the reference below, so that both pictures carry the same
    // JPEG loss and the difference measured is that of the resize and the flattening.
    a.output.quality = 95;
    const vips::VImage converted = read_back(convert_single_image(a));
    // Resampled with its transparency, then put on white, as the encoder would.
    const Encoding reference =
        encode_image_bytes(resize_exact(rgba, 400, 200), settings::OutputFormat::Jpg, 95);
    const vips::VImage expected =
        vips::VImage::new_from_buffer(reference.data(), reference.size(), "");
    ASSERT_EQ(converted.width(), expected.width());
    ASSERT_EQ(converted.height(), expected.height());
    EXPECT_LT(quorvel::testing::rmse(converted, expected), 0.004);
}

TEST_F(PipelineTest, PixelModesReachEachEncoderAsItExpects) {
    struct Case {
        std::string name;
        vips::VImage picture;
        std::string suffix;
        settings::OutputFormat format;
        int expected_bands;
    };
    const vips::VImage grey = gradient_image(64, 48, 1);
    const vips::VImage grey_alpha = gradient_image(64, 48, 2);
    // The multiplication gives floating point, hence the second cast. The RGB16 interpretation
    // tells libvips that these are 16-bit colours, so that the input PNG is really stored with 16
    // bits.
    const vips::VImage rgb16 =
        (gradient_image(64, 48, 3).cast(VIPS_FORMAT_USHORT) * 256)
            .cast(VIPS_FORMAT_USHORT)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    const Case cases[] = {
        {"grey jpeg to png stays grey", grey, ".jpg", settings::OutputFormat::Png, 1},
        // Encoded from RGBA; libwebp leaves out an alpha plane that is fully opaque.
        {"grey jpeg to webp", grey, ".jpg", settings::OutputFormat::Webp, 3},
        {"grey jpeg to jpg becomes rgb", grey, ".jpg", settings::OutputFormat::Jpg, 3},
        {"grey+alpha png to png", grey_alpha, ".png", settings::OutputFormat::Png, 2},
        {"grey+alpha png to jpg", grey_alpha, ".png", settings::OutputFormat::Jpg, 3},
        {"palette png to jpg", gradient_image(64, 48, 3), ".png[palette]",
         settings::OutputFormat::Jpg, 3},
        {"palette png to png is truecolour", gradient_image(64, 48, 3), ".png[palette]",
         settings::OutputFormat::Png, 3},
        {"16-bit png to png is 8-bit", rgb16, ".png", settings::OutputFormat::Png, 3},
        {"opaque rgba png to png stays rgba", gradient_image(64, 48, 4), ".png",
         settings::OutputFormat::Png, 4},
        {"opaque rgba png to jpg", gradient_image(64, 48, 4), ".png", settings::OutputFormat::Jpg,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name ends in `.in`, which says nothing about the format: the suffix decides how the
        // input is written, and the pipeline has to recognise it from its content.
        const fs::path input = dir / (c.name + ".in");
        save(c.picture, input, c.suffix);
        const vips::VImage result = read_back(convert_single_image(args(input, c.format)));
        EXPECT_EQ(result.bands(), c.expected_bands);
        EXPECT_EQ(result.format(), VIPS_FORMAT_UCHAR);
    }
}

// An alpha band that is opaque everywhere is left out of the resize and comes back after it:
// the colour is the one the premultiplied resize of the whole picture gives, and PNG keeps
// the mode.
TEST_F(PipelineTest, AnOpaqueAlphaBandIsResizedAsNoneAndKept) {
    const vips::VImage rgba = gradient_image(1000, 800, 4);
    const fs::path input = dir / "opaque.png";
    save(rgba, input);
    const vips::VImage converted =
        read_back(convert_single_image(args(input, settings::OutputFormat::Png, 370)));
    ASSERT_EQ(converted.bands(), 4);
    EXPECT_EQ(converted.extract_band(3).min(), 255);
    // The reference resizes all four bands together, to a height of 800 * 370 / 1000 = 296. PNG is
    // lossless both ways, so no compression noise enters the comparison and the tolerance can be
    // tight.
    const vips::VImage premultiplied = resize_exact(rgba, 370, 296);
    ASSERT_EQ(converted.width(), premultiplied.width());
    ASSERT_EQ(converted.height(), premultiplied.height());
    EXPECT_LT(quorvel::testing::rmse(converted, premultiplied), 0.002);
}

TEST_F(PipelineTest, PaletteTransparencyIsFlattenedButAKeyColourIsNot) {
    // A palette PNG with a transparent entry: flattened on white for JPEG.
    vips::VImage rgba = flat_image(16, 16, {200, 0, 0, 255});
    rgba = rgba.insert(flat_image(8, 16, {0, 0, 200, 0}), 8, 0);
    const fs::path palette = dir / "palette.png";
    save(rgba, palette, ".png[palette]");
    const vips::VImage flat =
        read_back(convert_single_image(args(palette, settings::OutputFormat::Jpg)));
    EXPECT_GT(pixel(flat, 12, 8)[0], 245);
    EXPECT_GT(pixel(flat, 12, 8)[2], 245);

    // An RGB PNG whose tRNS chunk names a key colour: the key colour keeps its colour in a
    // JPEG. libvips cannot write tRNS, so the chunk is spliced in by hand.
    const fs::path keyed = dir / "keyed.png";
    save(flat_image(16, 16, {0, 0, 200}), keyed);
    std::ifstream in(keyed, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The explicit length keeps the zero bytes in the string; built from a plain C string it would
    // be empty, as the first byte is already zero.
    const std::string trns("\x00\x00\x00\x06tRNS\x00\x00\x00\x00\x00\xc8\xfb\x19\x4d\x13", 18);
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4. A
    // tRNS chunk has to come before the pixel data, so this is the earliest place that suits it.
    bytes.insert(8 + 25, trns);  // after the signature and IHDR
    // The temporary stream is flushed and closed at the end of this statement, so the conversion
    // below reads the complete file.
    std::ofstream(keyed, std::ios::binary) << bytes;
    const vips::VImage kept =
        read_back(convert_single_image(args(keyed, settings::OutputFormat::Jpg)));
    EXPECT_LT(pixel(kept, 8, 8)[0], 30);
    EXPECT_GT(pixel(kept, 8, 8)[2], 170);
}

// The output takes its stem from the input and its extension from the chosen format, so the
// misleading `.jpg` leaves no trace in the name.
TEST_F(PipelineTest, DecodesByContentNotByName) {
    const fs::path input = dir / "photo.jpg";  // really a PNG
    save(gradient_image(50, 40), input, ".png");
    const fs::path written = convert_single_image(args(input, settings::OutputFormat::Webp));
    EXPECT_EQ(written.filename(), "photo_prepared.webp");
    EXPECT_EQ(read_back(written).width(), 50);
}

// The CRC of a PNG chunk (type and data), big-endian, for hand-made chunks.
std::string crc32_be(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // Taking each byte as unsigned matters: a negative char would be sign-extended and flip the
    // upper bits of the running value as well.
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) {
            // Subtracting the low bit from zero gives a mask without a branch: a set bit gives
            // 0xFFFFFFFF and the polynomial is applied, a clear one gives 0 and the value is
            // merely shifted.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    crc ^= 0xFFFFFFFFu;
    return {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
            static_cast<char>(crc)};
}

TEST_F(PipelineTest, BadInputsFailWithOneLineAndLeaveNoFile) {
    const std::string good_jpeg = [&] {
        const fs::path p = dir / "good.jpg";
        save(gradient_image(300, 200), p, ".jpg");
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    const std::string good_png = [&] {
        const fs::path p = dir / "good.png";
        save(gradient_image(300, 200), p, ".png");
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    struct Case {
        std::string name;
        std::string bytes;
        std::string message_part;
    };
    const std::string gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04"
        "\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
        "D\x01\x00;",
        43);
    // A PNG header declaring a 64250 x 64250 picture: refused before anything is decoded.
    std::string bomb = good_png;
    // Width and height start at 16, after the signature (8), the chunk length (4) and its type
    // (4). 0xFAFA is 64250, so the header claims about 4.1 thousand million pixels.
    bomb.replace(16, 8, std::string("\x00\x00\xfa\xfa\x00\x00\xfa\xfa", 8));
    // Must follow the change of size, since the checksum covers type and data: 17 bytes from
    // offset 12, stored right behind them at 29. With a stale checksum the file could be refused
    // as damaged and the size limit would go untested.
    bomb.replace(29, 4, crc32_be(bomb.substr(12, 17)));
    // An empty message part accepts any wording, as for the two files cut in half, but the matcher
    // below still wants one non-empty line. The huge chunk follows the first 33 bytes, signature
    // and IHDR, and announces 0x40000000 bytes of data that the file does not contain.
    const Case cases[] = {
        {"notes.jpg", "just some text\n", "not a supported image"},
        {"empty.jpg", "", "empty"},
        {"anim.png", gif, "not a supported image"},
        {"doc.jpg", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "not a supported image"},
        {"vector.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>",
         "not a supported image"},
        {"tiff.jpg", std::string("II*\x00\x08\x00\x00\x00", 8) + std::string(64, '\0'),
         "not a supported image"},
        {"cut.jpg", good_jpeg.substr(0, good_jpeg.size() / 2), ""},
        {"cut.png", good_png.substr(0, good_png.size() / 2), ""},
        {"huge-chunk.png", good_png.substr(0, 33) + std::string("\x40\x00\x00\x00IDAT", 8), "PNG"},
        {"bomb.png", bomb, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = dir / c.name;
        std::ofstream(input, std::ios::binary) << c.bytes;
        // One line of its own, naming what is wrong.
        EXPECT_THAT(
            failure_message<std::runtime_error>([&] { convert_single_image(args(input)); }),
            Optional(AllOf(Not(IsEmpty()), Not(HasSubstr("\n")), HasSubstr(c.message_part))));
        // The inputs lie outside this folder, so anything found here was left by a conversion that
        // failed.
        EXPECT_TRUE(outputs().empty());
    }
    EXPECT_EQ(failure_message<std::runtime_error>(
                  [&] { convert_single_image(args(dir / "missing.jpg")); }),
              "No such file or directory");
    EXPECT_TRUE(outputs().empty());
}

TEST_F(PipelineTest, NeverOverwritesInputsOrEarlierOutputs) {
    // The input sits in the output folder itself, where a careless choice of name could hit it.
    // The earlier output is plain text, so its name counts as taken whatever it holds, and each
    // run then has to step past the files before it: first 2, then 3.
    const fs::path input = out() / "photo.jpg";
    save(gradient_image(100, 80), input);
    std::ofstream(out() / "photo_prepared.jpg") << "an earlier output";
    const auto before = fs::file_size(input);

    EXPECT_EQ(convert_single_image(args(input)).filename(), "photo_prepared_2.jpg");
    EXPECT_EQ(convert_single_image(args(input)).filename(), "photo_prepared_3.jpg");
    EXPECT_EQ(fs::file_size(input), before);
    std::ifstream earlier(out() / "photo_prepared.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier output");

    // Two inputs with the same stem in one folder.
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    save(gradient_image(30, 30), dir / "a" / "shoe.jpg");
    save(gradient_image(30, 30), dir / "b" / "shoe.png");
    EXPECT_EQ(convert_single_image(args(dir / "a" / "shoe.jpg")).filename(), "shoe_prepared.jpg");
    // Different input extensions do not help here: both outputs are JPEGs with the stem `shoe`, so
    // the second has to take a number.
    EXPECT_EQ(convert_single_image(args(dir / "b" / "shoe.png")).filename(), "shoe_prepared_2.jpg");
}

TEST_F(PipelineTest, NoPersonalMetadataInAnyOutput) {
    vips::VImage tagged = gradient_image(120, 90).copy();
    tagged.set(VIPS_META_ORIENTATION, 1);
    // libvips builds the EXIF block of the saved JPEG from fields such as these; the part in
    // brackets repeats the value and adds its type and sizes.
    tagged.set("exif-ifd0-Make", "Camera Maker (Camera Maker, ASCII, 13 components, 13 bytes)");
    tagged.set("exif-ifd2-BodySerialNumber", "SN12345 (SN12345, ASCII, 8 components, 8 bytes)");
    tagged.set("exif-ifd3-GPSLatitudeRef", "N (N, ASCII, 2 components, 2 bytes)");
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    vips_image_set_blob_copy(tagged.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    const fs::path input = dir / "tagged.jpg";
    save(tagged, input, ".jpg");
    // Proves that the input really carries the metadata. Without these two checks the test would
    // pass just as well if saving had dropped it.
    ASSERT_NE(read_back(input).get_typeof(VIPS_META_EXIF_NAME), 0u);
    ASSERT_NE(read_back(input).get_typeof(VIPS_META_XMP_NAME), 0u);

    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Png, settings::OutputFormat::Webp}) {
        SCOPED_TRACE(settings::name_of(format));
        const fs::path written = convert_single_image(args(input, format));
        const vips::VImage result = read_back(written);
        EXPECT_EQ(result.get_typeof(VIPS_META_EXIF_NAME), 0u);
        EXPECT_EQ(result.get_typeof(VIPS_META_XMP_NAME), 0u);
        EXPECT_EQ(result.get_typeof(VIPS_META_IPTC_NAME), 0u);
        // Searches the raw bytes too, because the fields above show only what libvips recognises
        // as metadata; text left elsewhere in the file would go unnoticed.
        std::ifstream in(written, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(bytes.find("SN12345"), std::string::npos);
        EXPECT_EQ(bytes.find("Camera Maker"), std::string::npos);
        EXPECT_EQ(bytes.find("xmpmeta"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvel::engine
