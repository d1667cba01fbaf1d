/*
 * Checks the sentences and the verdict that check_listing gives for an encoded picture. output_of
 * draws and encodes a square, settings_of builds the settings to go with it, and the framing facts
 * are written by hand, so they need not agree with the pixels. The table compares the full text
 * from listing_check_text and the result of passed(). A last test hands over bytes that hold no
 * whole picture and expects an exception.
 */
#include "engine/listing_check.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "engine/encoders.h"
#include "support/images.h"

namespace quorvel::engine {
namespace {

using quorvel::testing::flat_image;

// A framed output of `side` pixels: a dark product in the middle of white, or a photo that
// reaches the edges.
Encoding output_of(int side, bool white_border, settings::OutputFormat format, int quality = 90) {
    vips::VImage square = flat_image(side, side, {255, 255, 255});
    if (white_border) {
        // With side 1000 the product is 500 x 333 pixels at (250, 333), which leaves white margins
        // of 250 at the sides and at least 333 above and below.
        square = square.insert(flat_image(side / 2, side / 3, {60, 40, 40}), side / 4, side / 3);
    } else {
        // The band spans the whole width: with side 600 it covers rows 150 to 449, so the left and
        // right edges are no longer white.
        square = square.insert(flat_image(side, side / 2, {90, 120, 60}), 0, side / 4);
    }
    return encode_image_bytes(square, format, quality);
}

// Table rows pass the same side here as to output_of. The goal's name picks the framing, and with
// it the marketplace whose limits the expected text quotes.
OutputSettings settings_of(std::string_view goal, int side, std::string watermark = "") {
    OutputSettings output;
    output.max_width = side;
    output.framing = settings::framing_of(goal);
    output.watermark.text = std::move(watermark);
    return output;
}

TEST(ListingCheck, EachRuleOfTheMarketplacesPassesOrSaysWhyNot) {
    struct Case {
        std::string name;
        FramingFacts facts;
        Encoding encoding;
        OutputSettings output;
        std::string text;
        bool passed;
    };
    // The resize below pads this to 5 x 1,048,576 + 1 = 5,242,881 bytes, one over the limit. It
    // relies on the flat picture encoding to less than that, since resize would cut a longer
    // vector.
    Encoding over_five_megabytes = output_of(1400, true, settings::OutputFormat::Jpg);
    // Bytes after the picture's end, which decoders leave alone.
    over_five_megabytes.resize((std::size_t{5} << 20) + 1, 0);
    // A fill of 0.8805 reads as 88% and passes Amazon's goal, while 0.88 fails Walmart's 85%. The
    // "white lost to the encoder" row carries the same `true` as the passing rows, so its border
    // failure has to come from the encoded picture.
    const Case cases[] = {
        {"all in order",
         {FramingOutcome::Framed, 0.8805, true},
         output_of(1000, true, settings::OutputFormat::Jpg),
         settings_of("Amazon Main Image", 1000),
         "Fill 88%: PASS. Pure white border: PASS. Size 1000 x 1000 px: PASS. File size: PASS. "
         "Watermark: PASS.",
         true},
        {"small, and a watermark",
         {FramingOutcome::TooFewPixels, 0.4, true},
         output_of(800, true, settings::OutputFormat::Png),
         settings_of("Amazon Main Image", 800, "Shop"),
         "Fill 40%: the photo has too few pixels to fill 88%. Pure white border: PASS. Size 800 "
         "x 800 px: below Amazon's 1000 px for zoom. File size: PASS. Watermark: Amazon does "
         "not allow one on the main image.",
         false},
        {"no plain background, for every marketplace",
         {FramingOutcome::NoPlainBackground, 1.0, false},
         output_of(600, false, settings::OutputFormat::Jpg),
         settings_of("Marketplace Square on White", 600, "Shop"),
         "Fill 100%: not trimmed, as the photo has no plain light background. Pure white "
         "border: not pure white. Size 600 x 600 px: below Amazon's 1000 px for zoom, "
         "Walmart's 1500 px and Etsy's 2000 px. File size: PASS. Watermark: Amazon and Walmart "
         "do not allow one on the main image.",
         false},
        {"too large a file, too few pixels",
         {FramingOutcome::Framed, 0.85, true},
         over_five_megabytes,
         settings_of("Walmart Main Image", 1400),
         "Fill 85%: PASS. Pure white border: PASS. Size 1400 x 1400 px: below Walmart's 1500 "
         "px. File size: above Walmart's 5 MB. Watermark: PASS.",
         false},
        // At quality 45 the JPEG's white comes back as 254.
        {"white lost to the encoder",
         {FramingOutcome::Framed, 0.88, true},
         output_of(1500, true, settings::OutputFormat::Jpg, 45),
         settings_of("Walmart Main Image", 1500),
         "Fill 88%: the goal is 85%. Pure white border: not pure white once encoded. Size 1500 x "
         "1500 px: PASS. File size: PASS. Watermark: PASS.",
         false},
        {"nothing stands out",
         {FramingOutcome::NoProduct, 0.75, true},
         output_of(300, true, settings::OutputFormat::Jpg),
         settings_of("Walmart Main Image", 300),
         "Fill 75%: not trimmed, as no product stands out from the background. Pure white "
         "border: PASS. Size 300 x 300 px: below Walmart's 1500 px. File size: PASS. Watermark: "
         "PASS.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ListingCheck check = check_listing(c.facts, c.encoding, c.output);
        EXPECT_EQ(listing_check_text(check), c.text);
        EXPECT_EQ(check.passed(), c.passed);
    }
    // Only what failed, as the summary lists it.
    const ListingCheck small = check_listing(cases[1].facts, cases[1].encoding, cases[1].output);
    // cases[1] is picked by position, so a row added above it would change what is tested here.
    // Its border and file size pass and drop out; the other sentences keep their wording and
    // order.
    EXPECT_EQ(listing_check_text(small, true),
              "Fill 40%: the photo has too few pixels to fill 88%. Size 800 x 800 px: below "
              "Amazon's 1000 px for zoom. Watermark: Amazon does not allow one on the main image.");
}

TEST(ListingCheck, AnOutputThatCannotBeReadFails) {
    // Unreadable bytes must throw, not return a failed check, so a caller cannot mistake them for
    // a listing that merely breaks a rule.
    const Encoding broken = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    EXPECT_THROW(check_listing({}, broken, settings_of("Amazon Main Image", 2000)),
                 std::runtime_error);
}

}  // namespace
}  // namespace quorvel::engine
