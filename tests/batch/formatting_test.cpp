/*
 * Checks the texts for file sizes, size changes, durations and estimated time left against tables
 * of expected results. The tables sit in functions of their own because they run twice: under the
 * locale the tests start with, and under one with a decimal comma, where the texts have to come
 * out the same.
 */
#include "batch/formatting.h"

#include <clocale>
#include <cstdint>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace quorvel::batch {
namespace {

void check_file_size_table() {
    struct Case {
        std::int64_t bytes;
        std::string expected;
    };
    const std::int64_t gib = 1024LL * 1024 * 1024;
    // Units step by 1024 and show two decimals, bytes none. INT64_MAX is one below 2^63, and 2^63
    // / 2^30 is 2^33 = 8589934592; the missing byte vanishes in the rounding.
    const Case cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1152, "1.12 KB"},  // exactly 1.125: tie to the even digit
        {1153, "1.13 KB"},
        {1408, "1.38 KB"},  // exactly 1.375
        {1536, "1.50 KB"},
        {512000, "500.00 KB"},
        {1048575, "1024.00 KB"},  // unit chosen before rounding
        {1048576, "1.00 MB"},
        {2500000, "2.38 MB"},
        {10240000, "9.77 MB"},
        {gib - 1, "1024.00 MB"},
        {gib, "1.00 GB"},
        {5 * 1024 * gib, "5120.00 GB"},  // no unit above GB
        {INT64_MAX, "8589934592.00 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_file_size(c.bytes), c.expected);
    }
}

void check_size_change_table() {
    struct Case {
        std::int64_t before, after;
        std::string expected;
    };
    // The percentage is relative to the size before: 2000000 to 500000 saves 1500000 of 2000000
    // bytes, or 75%. With nothing before there is no base to divide by, so the percentage is left
    // out, as it is when the size does not change.
    const Case cases[] = {
        {2000000, 500000, "Saved: 1.43 MB (75.0%)"},
        {1000, 999, "Saved: 1 B (0.1%)"},
        {1000, 0, "Saved: 1000 B (100.0%)"},
        {8, 7, "Saved: 1 B (12.5%)"},
        {100, 150, "Output is 50 B (50.0%) larger"},
        {100, 350, "Output is 250 B (250.0%) larger"},
        {3000000, 3150000, "Output is 146.48 KB (5.0%) larger"},
        {0, 1000, "Output is 1000 B larger"},
        {0, 2048, "Output is 2.00 KB larger"},
        {0, 0, "Saved: 0 B"},
        {123456789, 123456789, "Saved: 0 B"},
        {8264000, 1553000, "Saved: 6.40 MB (81.2%)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
        EXPECT_EQ(format_size_change(c.before, c.after), c.expected);
    }
}

void check_duration_table() {
    struct Case {
        double seconds;
        std::string expected;
    };
    // The form is chosen before rounding, so 59.96 reads "60.0 seconds". From 60 on, the seconds
    // are rounded to whole ones, ties to even, before they are split: 119.5 becomes 120 and so 2
    // min 00, while 89.5 and 90.5 both become 90. Minutes do not roll over into hours.
    const Case cases[] = {
        {0.0, "0.0 seconds"},      {0.25, "0.2 seconds"},  // exact tie to even
        {0.35, "0.3 seconds"},                             // stored slightly below 0.35
        {1.0, "1.0 seconds"},      {12.345, "12.3 seconds"},   {12.43, "12.4 seconds"},
        {59.94, "59.9 seconds"},   {59.96, "60.0 seconds"},    {60.0, "1 min 00 sec"},
        {65.0, "1 min 05 sec"},    {75.3, "1 min 15 sec"},     {89.5, "1 min 30 sec"},
        {90.5, "1 min 30 sec"},    {91.5, "1 min 32 sec"},     {119.5, "2 min 00 sec"},
        {3600.0, "60 min 00 sec"}, {7385.0, "123 min 05 sec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format_duration(c.seconds), c.expected);
    }
}

void check_estimate_table() {
    struct Case {
        double seconds;
        std::string expected;
    };
    // From 10 to below 60 seconds the estimate goes to a multiple of 5, ties to the even multiple:
    // 12.5 / 5 = 2.5 gives 2, so 10, and 17.5 / 5 = 3.5 gives 4, so 20. From 60 on, minutes follow
    // the same rule, so 90 and 150 seconds both read 2 min. Negative input counts as under 10.
    const Case cases[] = {
        {-5.0, "under 10 sec"},    {0.0, "under 10 sec"},  {9.99, "under 10 sec"},
        {10.0, "about 10 sec"},    {12.5, "about 10 sec"}, {12.6, "about 15 sec"},
        {17.5, "about 20 sec"},    {22.5, "about 20 sec"}, {57.5, "about 60 sec"},
        {59.99, "about 60 sec"},   {60.0, "about 1 min"},  {89.99, "about 1 min"},
        {90.0, "about 2 min"},     {150.0, "about 2 min"}, {210.0, "about 4 min"},
        {7200.0, "about 120 min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format_estimated_time_left(c.seconds), c.expected);
    }
}

TEST(Formatting, FileSize) {
    check_file_size_table();
}
TEST(Formatting, SizeChange) {
    check_size_change_table();
}
TEST(Formatting, Duration) {
    check_duration_table();
}
TEST(Formatting, EstimatedTimeLeft) {
    check_estimate_table();
}

// Sets both the C and the C++ global locale for the life of the object.
class GlobalLocale {
  public:
    explicit GlobalLocale(const char* name) : previous_(std::locale()) {
        // With a null name setlocale only reports the current locale. The text is copied because a
        // later call may overwrite it.
        const char* previous_c = std::setlocale(LC_ALL, nullptr);
        previous_c_ = previous_c ? previous_c : "C";
        if (!std::setlocale(LC_ALL, name)) {
            // A failed setlocale changes nothing, so there is nothing to restore, and the
            // destructor does not run after a throw here.
            throw std::runtime_error("locale not installed");
        }
        std::locale::global(std::locale(name));
    }
    ~GlobalLocale() {
        std::locale::global(previous_);
        // Restored last, because std::locale::global also sets the C locale when the given locale
        // has a name.
        std::setlocale(LC_ALL, previous_c_.c_str());
    }
    // A copy would restore the earlier locales a second time, at the end of its own life.
    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;

  private:
    std::locale previous_;
    std::string previous_c_;
};

TEST(Formatting, SameTextsUnderACommaDecimalLocale) {
    // Held in an optional so that the locale lasts to the end of the test and is restored even
    // when an ASSERT returns early.
    std::optional<GlobalLocale> locale;
    // Systems spell the same locale differently; the first name that can be set is kept, and a
    // failed try leaves the optional empty.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
        try {
            locale.emplace(name);
            break;
        } catch (const std::exception&) {
        }
    }
    if (!locale) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    }
    // Make sure the locale really changes the decimal point, or this test proves nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    // The C and C++ locales are separate settings, used by printf and by streams, so both have to
    // show the comma.
    ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');

    check_file_size_table();
    check_size_change_table();
    check_duration_table();
    check_estimate_table();
}

}  // namespace
}  // namespace quorvel::batch
