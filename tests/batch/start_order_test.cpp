/*
 * Runs next_image_to_start over a table of size estimates and started flags, and compares the
 * index it picks, or nullopt when no image is left.
 */
#include "batch/start_order.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvel::batch {
namespace {

TEST(StartOrder, TheLargestStartFirstAndImagesOfAboutOneSizeInListOrder) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> estimates;
        std::vector<bool> started;
        std::size_t from, end;
        std::optional<std::size_t> next;
    };
    // The range runs from `from` up to but not including `end`, and the answer is an index into
    // the whole list. In the phone case the candidates are 60, 58, 61 and 112, so index 5 wins.
    // 290 counts as about the size of 300, so the earlier index is taken.
    const Case cases[] = {
        {"equal sizes", {100, 100, 100}, {false, false, false}, 0, 3, 0},
        {"one much larger", {100, 100, 300, 100}, {false, false, false, false}, 0, 4, 2},
        {"within a quarter is about one size", {100, 124, 100}, {false, false, false}, 0, 3, 0},
        {"of the large ones, the first", {100, 290, 300}, {false, false, false}, 0, 3, 1},
        {"started ones are passed over",
         {100, 100, 300, 100},
         {false, false, true, false},
         0,
         4,
         0},
        {"beyond the look-ahead is not seen", {100, 100, 300}, {false, false, false}, 0, 2, 0},
        {"phone photos: the sideways ones first",
         {59, 60, 110, 58, 61, 112},
         {true, false, true, false, false, false},
         1,
         6,
         5},
        {"all started", {100, 200}, {true, true}, 0, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next_image_to_start(c.estimates, c.started, c.from, c.end), c.next);
    }
}

}  // namespace
}  // namespace quorvel::batch
