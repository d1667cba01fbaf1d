/*
 * Checks the whole way of the settings: where the file lies, how its bytes become JSON, how that
 * JSON becomes starting values, and how a state is written back. Reading is forgiving in two
 * steps: load_settings gives an empty object for a file it cannot use, and read_starting_values
 * replaces a single unusable value by its own default. Writing is strict: it produces one exact
 * layout, or fails and leaves the old file in place. The target system is passed in where rules or
 * line ends differ, so the conventions of each can be checked on one machine.
 */
#include "settings/store.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "base/text.h"
#include "settings/catalogue.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvel::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;
using quorvel::testing::write_bytes;
using Texts = std::vector<std::string>;
using TextField = std::string PanelValues::*;

// Handed in as the default output folder, so that the expected values do not depend on who runs
// the tests.
const fs::path DEFAULT_FOLDER = "/home/zoe/Quorvel Output";

// Skips the file and its reader, so the text must be JSON that the plain parser accepts; anything
// else throws here.
StartingValues start_from(std::string_view stored_json) {
    return read_starting_values(ordered_json::parse(stored_json), DEFAULT_FOLDER);
}

// What the program starts with when the settings file holds exactly these bytes.
StartingValues start_from_file(std::string_view bytes) {
    TempDir dir;
    write_bytes(dir / "settings.json", bytes);
    // Goes through load_settings, so values that the plain parser would refuse can be tested as
    // well.
    return read_starting_values(load_settings(dir / "settings.json"), DEFAULT_FOLDER);
}

// For example, depth 2 gives "[[]]", two levels with nothing inside.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A realistic running state: a non-ASCII prefix, a watermark with an accented letter and an
// emoji, an empty and a full recent list and two images.
StoredSettings realistic_state() {
    StoredSettings values;
    values.preset = "Square Listing";
    values.output_format = "WEBP";
    values.max_width = "1200";
    values.quality = "82";
    values.target_size = "Custom";
    values.custom_target_kb = "750";
    values.output_folder = "D:\\Fotos\\Quorvel Output";
    values.filename_prefix = "Größe_";
    values.watermark_text = "Zoë’s Shop 📷";
    values.watermark_position = "Bottom left";
    values.watermark_size = "Large";
    values.recent_prefixes = {};
    values.recent_watermarks = {"Zoë’s Shop 📷", "Say \"hi\" \\ now", "Sample", "Draft"};
    values.selected_files = {base::path_from_utf8("/home/zoë/Pictures/IMG_0001.JPG"),
                             base::path_from_utf8("/home/zoë/Pictures/Kaffee & Kuchen.png")};
    values.selected_index = 1;
    values.window_geometry = "1040x780+120+-8";
    values.last_image_folder = base::path_from_utf8("/home/zoë/Pictures");
    values.size_mode = "Longest side";
    values.further_goals = {"Amazon Main Image", "WebP Optimized"};
    values.name_pattern = "{folder}.{variant}";
    values.keep_original_when_smaller = true;
    return values;
}

// Line ends go between the lines and not after the last, as the settings file ends with its
// closing brace.
std::string joined(const Texts& lines, std::string_view eol) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size()) {
            out += eol;
        }
    }
    return out;
}

TEST(SettingsLocation, FollowsEachSystemsRule) {
    struct Case {
        const char* name;
        base::OsKind os;
        std::optional<fs::path> local_app_data;
        fs::path expected_folder;
    };
    // LOCALAPPDATA counts on Windows alone, and an empty one is treated as if it were not set.
    // Joined with an empty path, the folder would become a relative "Quorvel", found wherever the
    // program happens to run.
    const Case cases[] = {
        {"Windows with LOCALAPPDATA", base::OsKind::Windows, fs::path("/users/zoe/AppData/Local"),
         "/users/zoe/AppData/Local/Quorvel"},
        {"Windows without LOCALAPPDATA", base::OsKind::Windows, std::nullopt, "/users/zoe/Quorvel"},
        {"Windows with an empty LOCALAPPDATA", base::OsKind::Windows, fs::path(),
         "/users/zoe/Quorvel"},
        {"macOS", base::OsKind::MacOS, std::nullopt, "/users/zoe/.quorvel"},
        {"other system ignores LOCALAPPDATA", base::OsKind::Other, fs::path("/somewhere"),
         "/users/zoe/.quorvel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Environment environment{"/users/zoe", c.local_app_data};
        EXPECT_EQ(settings_folder(c.os, environment), c.expected_folder);
        // The file has the same name in each folder, so it is derived from the expected folder
        // instead of being listed.
        EXPECT_EQ(settings_file(c.os, environment), c.expected_folder / "settings.json");
    }
}

#if !defined(_WIN32)
TEST(SettingsLocation, ReadsTheRunningEnvironment) {
    const char* old_home = std::getenv("HOME");
    // The text is copied at once, because a later setenv may make the pointer from getenv invalid.
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("LOCALAPPDATA", "/data/local", 1);
    const Environment with_both = Environment::current();
    ::unsetenv("LOCALAPPDATA");
    // The first result is checked after the variable is gone and must still hold its value, so an
    // Environment is a snapshot and does not look the variables up again.
    const Environment without = Environment::current();
    if (old_home) {
        ::setenv("HOME", saved_home.c_str(), 1);
    }

    EXPECT_EQ(with_both.home, "/home/someone");
    EXPECT_EQ(with_both.local_app_data, fs::path("/data/local"));
    EXPECT_FALSE(without.local_app_data.has_value());
}
#endif

TEST(LoadSettings, EveryFailureGivesAnEmptyObjectAndLeavesTheFileAlone) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Damaged bytes and sound JSON of the wrong kind end alike. E9 alone is a Latin-1 letter and
    // no UTF-8, and a stray 80 spoils the file even behind the closing brace. Comments, a trailing
    // comma and a second document are refused too. The byte-order mark needs a check in
    // load_settings, since the JSON library skips one without complaint.
    const Case cases[] = {
        {"empty file", ""},
        {"not UTF-8", "{\"preset\": \"Caf\xE9\"}"},
        {"a lone continuation byte outside texts", "{\"preset\": \"JPG\"}\x80"},
        {"syntax error", "{\"preset\": \"JPG\",}"},
        {"cut off", "{\"preset\": \"Square Li"},
        {"comment", "// mine\n{\"quality\": \"95\"}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"quality\": \"95\"}"},
        {"array", "[{\"quality\": \"95\"}]"},
        {"text", "\"quality\""},
        {"number", "95"},
        {"true", "true"},
        {"null", "null"},
        {"two documents", "{} {}"},
    };
    TempDir dir;
    const fs::path file = dir / "settings.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(file, c.bytes);
        const ordered_json loaded = load_settings(file);
        EXPECT_EQ(loaded, ordered_json::object());
        // Loading neither repairs nor removes what it cannot read, so the content is still there
        // for a user to rescue.
        EXPECT_EQ(read_bytes(file), c.bytes);
    }
}

TEST(LoadSettings, MissingFileOrAFolderInItsPlaceGivesAnEmptyObject) {
    TempDir dir;
    EXPECT_EQ(load_settings(dir / "settings.json"), ordered_json::object());
    // Looking for the file must not create it.
    EXPECT_FALSE(fs::exists(dir / "settings.json"));

    // Opening may succeed or fail for a folder, depending on the system; the answer has to be an
    // empty object either way.
    fs::create_directory(dir / "settings.json");
    EXPECT_EQ(load_settings(dir / "settings.json"), ordered_json::object());
    EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
}

#if !defined(_WIN32)
TEST(LoadSettings, FileThatCannotBeOpenedGivesAnEmptyObject) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the root user";
    }
    TempDir dir;
    const fs::path file = dir / "settings.json";
    write_bytes(file, R"({"quality": "95"})");
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(load_settings(file), ordered_json::object());
    // Reading has to be allowed again before the content can be compared.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_bytes(file), R"({"quality": "95"})");
}
#endif

// Counting from the object as level 1, a million arrays as the list begin at level 2, so 15 of
// them reach level 16 and the rest go. Inside the list an entry begins at level 3, so of 15 arrays
// 14 stay. The extra value with 16 arrays passes the limit by one without harming the list beside
// it. A dropped value is still checked for syntax, so "1,,2" inside it makes the whole file
// unreadable. The greatest depths would also exhaust the stack of a reader that called itself once
// per level.
TEST(LoadSettings, AValueNestedBeyondSixteenLevelsIsDroppedAlone) {
    struct Case {
        const char* name;
        std::string bytes;
        bool readable;
        std::string selected_files;  // what is handed on of the image list, as JSON
    };
    // The object itself is the first level; a list of files under it is the second. What
    // would be the seventeenth level goes, the sixteen around it stay.
    const Case cases[] = {
        {"100,000 arrays, nothing else", nested_arrays(100'000), false, "null"},
        {"100,000 objects", std::string(100'000, '{') + std::string(100'000, '}'), false, "null"},
        {"1,000,000 arrays as the list of files",
         R"({"quality": "95", "selected_files": )" + nested_arrays(1'000'000) + "}", true,
         nested_arrays(15)},
        {"one entry of the list seventeen levels deep",
         R"({"quality": "95", "selected_files": ["/a.jpg", )" + nested_arrays(15) +
             R"(, "/b.png"]})",
         true, R"(["/a.jpg", )" + nested_arrays(14) + R"(, "/b.png"])"},
        {"an unknown key seventeen levels deep",
         R"({"quality": "95", "extra": )" + nested_arrays(16) +
             R"(, "selected_files": ["/a.jpg"]})",
         true, R"(["/a.jpg"])"},
        {"sixteen levels, all kept",
         R"({"quality": "95", "selected_files": ["/a.jpg", )" + nested_arrays(14) + "]}", true,
         R"(["/a.jpg", )" + nested_arrays(14) + "]"},
        {"a syntax error inside the dropped value",
         R"({"quality": "95", "extra": )" + std::string(20, '[') + "1,,2" + std::string(20, ']') +
             "}",
         false, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_bytes(dir / "settings.json", c.bytes);
        const StartingValues start = start_up_settings(dir / "settings.json", DEFAULT_FOLDER);
        // 90 is the default quality, so the 95 tells that the file was read at all.
        EXPECT_EQ(start.quality, c.readable ? "95" : "90");
        EXPECT_EQ(start.status_text,
                  c.readable ? "Ready. Your previous settings were restored automatically."
                             : "Add images or import a whole folder to begin.");
        // The text "null" stands for a list that was not stored; parsed, it is the JSON null that
        // an absent key leaves.
        EXPECT_EQ(start.selected_files, ordered_json::parse(c.selected_files));
        EXPECT_EQ(read_bytes(dir / "settings.json"), c.bytes) << "the file is left alone";
    }
}

#if !defined(_WIN32)
TEST(LoadSettings, AFifoInPlaceOfTheFileIsNeverWaitedFor) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Loading runs in a thread of its own so that the test can stop waiting after ten seconds. The
    // future waits for that thread when it is destroyed, so a blocked reader has to be released
    // before the test can end.
    std::future<ordered_json> loaded =
        std::async(std::launch::async, [&] { return load_settings(file); });
    const bool returned = loaded.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // A reader blocked in open() waits for a writer; give it one so the test can end.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        // Without a reader at the other end, a non-blocking open for writing fails instead of
        // waiting, so there may be nothing to close.
        if (writer >= 0) {
            ::close(writer);
        }
    }
    EXPECT_TRUE(returned) << "load_settings waits for a writer of the FIFO";
    EXPECT_EQ(loaded.get(), ordered_json::object());
    EXPECT_TRUE(fs::is_fifo(file));
}
#endif

TEST(StartingValues, ANumberOrTextTheJsonReaderRefusesTakesOnlyItsOwnDefault) {
    // field points to a member of PanelValues, so a single loop can check a different control in
    // each row.
    struct Case {
        std::string stored;
        TextField field;
        std::string expected;
    };
    // Which values the reader refuses is for the lenient reading to tell; here each kind
    // falls back to its own key's default.
    const Case cases[] = {
        {R"("max_width": 1e400)", &PanelValues::max_width, "1600"},
        // Too small for a double is zero, as before.
        {R"("max_width": 1e-400)", &PanelValues::max_width, "300"},
        {R"("max_width": 1.7976931348623157e308)", &PanelValues::max_width, "6000"},
        {R"("watermark_text": "a\ud800b")", &PanelValues::watermark_text, ""},
        {R"("watermark_text": "\ud83d\udcf7 \"\\")", &PanelValues::watermark_text, "📷 \"\\"},
        {R"("watermark_size": "\ud800")", &PanelValues::watermark_size, "Normal"},
        {R"("\ud800": "Large")", &PanelValues::watermark_size, "Normal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The odd value sits between two good ones, so a reader that gave up at it would lose the
        // preset behind it.
        const StartingValues start =
            start_from_file(R"({"quality": "95", )" + c.stored + R"(, "preset": "Custom"})");
        // 1e400 does not fit a double and is refused, which gives the default 1600. 1e-400 becomes
        // 0 and is raised to the minimum 300, and the largest double is lowered to 6000. Half of a
        // surrogate pair is refused, whether in a value or in a key, while the full pair gives the
        // camera sign.
        EXPECT_EQ(start.*c.field, c.expected);
        EXPECT_EQ(start.quality, "95") << "the values around it are read";
        EXPECT_EQ(start.preset, "Custom");
    }

    // The two lists treat a refused entry differently. Recent texts lose it, while the image list
    // keeps a null in its place, so that the entries behind it stay at the positions a stored
    // index refers to.
    const StartingValues lists = start_from_file(
        R"({"recent_prefixes": ["a", "\ud800", 1e999, "b"], "selected_files": ["/a.jpg", 1e400]})");
    EXPECT_EQ(lists.recent_prefixes, (Texts{"a", "b"}));
    EXPECT_EQ(lists.selected_files, ordered_json::parse(R"(["/a.jpg", null])"));
}

TEST(LoadSettings, AnObjectIsReturnedAsStoredInItsOrder) {
    TempDir dir;
    write_bytes(dir / "settings.json",
                "{\r\n  \"quality\": \"95\",\r\n  \"preset\": \"Caf\\u00e9\", \"extra\": [1]\r\n}");
    // Nothing is sorted, filtered or cleaned at this stage: the unknown key and its list are still
    // there and the keys stand in file order.
    const ordered_json loaded = load_settings(dir / "settings.json");
    EXPECT_EQ(loaded.dump(), R"({"quality":"95","preset":"Café","extra":[1]})");
}

TEST(StartingValues, NothingStoredGivesEveryDefault) {
    const StartingValues start = start_from("{}");
    EXPECT_EQ(start.preset, "Marketplace Standard");
    EXPECT_EQ(start.output_format, "JPG");
    EXPECT_EQ(start.max_width, "1600");
    EXPECT_EQ(start.quality, "90");
    EXPECT_EQ(start.target_size, "Off");
    EXPECT_EQ(start.custom_target_kb, "750");
    EXPECT_EQ(start.output_folder, "/home/zoe/Quorvel Output");
    EXPECT_EQ(start.filename_prefix, "");
    EXPECT_EQ(start.watermark_text, "");
    EXPECT_EQ(start.watermark_position, "Bottom right");
    EXPECT_EQ(start.watermark_size, "Normal");
    EXPECT_TRUE(start.recent_prefixes.empty());
    EXPECT_TRUE(start.recent_watermarks.empty());
    // Both stay null instead of becoming an empty list or 0, so that the next step can tell
    // "nothing stored" from a stored value.
    EXPECT_TRUE(start.selected_files.is_null());
    EXPECT_TRUE(start.selected_index.is_null());
    EXPECT_FALSE(start.window_geometry.has_value());
    EXPECT_TRUE(start.last_image_folder.empty());
    EXPECT_EQ(start.size_mode, "Max width");
    EXPECT_TRUE(start.further_goals.empty());
    EXPECT_EQ(start.name_pattern, "");
    EXPECT_FALSE(start.keep_original_when_smaller);
    EXPECT_EQ(start.status_text, "Add images or import a whole folder to begin.");
}

TEST(StartingValues, EachControlTextIsReadBackOnItsOwn) {
    struct Case {
        std::string stored;
        TextField field;
        std::string expected;
    };
    // Each row stores a single key, so the result cannot depend on others. The format ignores
    // letter case but not blanks: "webp" is taken and "png " is not; the other choices need their
    // exact name. Numbers out of range are moved to the nearest limit, and true counts as 1 and
    // becomes 300. In free texts a whole number turns into its digits, while a fraction, a truth
    // value or a list gives the default. An empty output folder is a stored choice and stays
    // empty; null is none and gives the default folder.
    const Case cases[] = {
        {R"({"preset": "Custom"})", &PanelValues::preset, "Custom"},
        {R"({"preset": "Text / Screenshot"})", &PanelValues::preset, "Text / Screenshot"},
        {R"({"preset": "Amazon Main Image"})", &PanelValues::preset, "Amazon Main Image"},
        {R"({"preset": "Walmart Main Image", "max_width": "2200"})", &PanelValues::max_width,
         "2200"},
        {R"({"preset": "custom"})", &PanelValues::preset, "Marketplace Standard"},
        {R"({"preset": ["Square Listing"]})", &PanelValues::preset, "Marketplace Standard"},
        {R"({"preset": {"Square Listing": 1}})", &PanelValues::preset, "Marketplace Standard"},
        {R"({"preset": null})", &PanelValues::preset, "Marketplace Standard"},
        {R"({"output_format": "webp"})", &PanelValues::output_format, "WEBP"},
        {R"({"output_format": "Png"})", &PanelValues::output_format, "PNG"},
        {R"({"output_format": "png "})", &PanelValues::output_format, "JPG"},
        {R"({"output_format": 5})", &PanelValues::output_format, "JPG"},
        {R"({"output_format": ["PNG"]})", &PanelValues::output_format, "JPG"},
        {R"({"max_width": "abc"})", &PanelValues::max_width, "1600"},
        {R"({"max_width": "99999"})", &PanelValues::max_width, "6000"},
        {R"({"max_width": 800})", &PanelValues::max_width, "800"},
        {R"({"max_width": " +1234 "})", &PanelValues::max_width, "1234"},
        {R"({"max_width": 1234.9})", &PanelValues::max_width, "1234"},
        {R"({"max_width": true})", &PanelValues::max_width, "300"},
        {R"({"max_width": []})", &PanelValues::max_width, "1600"},
        {R"({"quality": "12"})", &PanelValues::quality, "40"},
        {R"({"quality": "95"})", &PanelValues::quality, "95"},
        {R"({"custom_target_kb": "7.5"})", &PanelValues::custom_target_kb, "750"},
        {R"({"custom_target_kb": 20000})", &PanelValues::custom_target_kb, "10000"},
        {R"({"target_size": "1 mb"})", &PanelValues::target_size, "Off"},
        {R"({"target_size": "1 MB"})", &PanelValues::target_size, "1 MB"},
        {R"({"target_size": "Custom"})", &PanelValues::target_size, "Custom"},
        {R"({"target_size": ["500 KB"]})", &PanelValues::target_size, "Off"},
        {R"({"output_folder": ""})", &PanelValues::output_folder, ""},
        {R"({"output_folder": "  /tmp/out  "})", &PanelValues::output_folder, "  /tmp/out  "},
        {R"({"output_folder": 42})", &PanelValues::output_folder, "42"},
        {R"({"output_folder": null})", &PanelValues::output_folder, "/home/zoe/Quorvel Output"},
        {R"({"output_folder": ["/tmp"]})", &PanelValues::output_folder, "/home/zoe/Quorvel Output"},
        {R"({"filename_prefix": "  shop  "})", &PanelValues::filename_prefix, "  shop  "},
        {R"({"filename_prefix": -7})", &PanelValues::filename_prefix, "-7"},
        {R"({"filename_prefix": false})", &PanelValues::filename_prefix, ""},
        {R"({"filename_prefix": 1.5})", &PanelValues::filename_prefix, ""},
        {R"({"watermark_text": "Zo\u00eb \ud83d\udcf7"})", &PanelValues::watermark_text, "Zoë 📷"},
        {R"({"watermark_text": {"text": "x"}})", &PanelValues::watermark_text, ""},
        {R"({"watermark_position": "Center"})", &PanelValues::watermark_position, "Center"},
        {R"({"watermark_position": "center"})", &PanelValues::watermark_position, "Bottom right"},
        {R"({"watermark_position": 3})", &PanelValues::watermark_position, "Bottom right"},
        {R"({"watermark_size": "Large"})", &PanelValues::watermark_size, "Large"},
        {R"({"watermark_size": "large"})", &PanelValues::watermark_size, "Normal"},
        {R"({"size_mode": "Longest side"})", &PanelValues::size_mode, "Longest side"},
        {R"({"size_mode": "longest side"})", &PanelValues::size_mode, "Max width"},
        {R"({"size_mode": 1})", &PanelValues::size_mode, "Max width"},
        {R"({"name_pattern": "{folder}.{variant}"})", &PanelValues::name_pattern,
         "{folder}.{variant}"},
        {R"({"name_pattern": "a b/c"})", &PanelValues::name_pattern, "a b/c"},  // as typed
        {R"({"name_pattern": ["{n}"]})", &PanelValues::name_pattern, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(start_from(c.stored).*c.field, c.expected);
    }
}

TEST(StartingValues, FurtherGoalsAndKeepingOriginalsAreReadLeniently) {
    struct Case {
        std::string stored;
        Texts goals;
        bool keep;
    };
    // In the second row Custom has no settings, "webp optimized" differs in letter case, 3, null
    // and the inner list are no names, and the repeated goal counts once, which leaves Square
    // Listing. Keeping originals needs a real JSON true; the text "true" and the number 1 both
    // count as no. A single text in place of the list gives no goals.
    const Case cases[] = {
        {R"({"further_goals": ["WebP Optimized", "Amazon Main Image"],
             "keep_original_when_smaller": true})",
         {"WebP Optimized", "Amazon Main Image"},
         true},
        // Goals without settings of their own, unknown names, repeats and other kinds go.
        {R"({"further_goals": ["Custom", "webp optimized", "Nope", 3, null, "Square Listing",
                               "Square Listing", ["WebP Optimized"]],
             "keep_original_when_smaller": "true"})",
         {"Square Listing"},
         false},
        {R"({"further_goals": "WebP Optimized", "keep_original_when_smaller": 1})", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const StartingValues start = start_from(c.stored);
        EXPECT_EQ(start.further_goals, c.goals);
        EXPECT_EQ(start.keep_original_when_smaller, c.keep);
    }
}

TEST(StartingValues, StoredGoalIsNotAppliedAgainAndWrongValuesFallBackAlone) {
    // The goal comes back as a name without its settings being put over the stored ones, so the
    // stored PNG survives beside it. The width is lowered to 6000 and the unknown target becomes
    // Off, neither of which touches the valid watermark size.
    const StartingValues start = start_from(R"({
        "preset": "Square Listing", "output_format": "PNG", "max_width": "99999",
        "quality": 95, "target_size": "huge", "watermark_size": "Small", "unknown": true})");
    EXPECT_EQ(start.preset, "Square Listing");
    EXPECT_EQ(start.output_format, "PNG");
    EXPECT_EQ(start.max_width, "6000");
    EXPECT_EQ(start.quality, "95");
    EXPECT_EQ(start.target_size, "Off");
    EXPECT_EQ(start.watermark_size, "Small");
    EXPECT_EQ(start.watermark_position, "Bottom right");
}

TEST(StartingValues, RecentListsAreCleaned) {
    const std::string seventy(70, 'w');
    // "  shop  " is trimmed, which makes the second "shop" a repeat; with the empty text gone, a,
    // b and c fill the four places and d is left out. Among the watermarks the number 12 is kept
    // as text, while null, true and the list are dropped. The ideographic space U+3000 is trimmed
    // like a common blank.
    const StartingValues start = start_from(R"({
        "recent_prefixes": ["  shop  ", "shop", "", "a", "b", "c", "d"],
        "recent_watermarks": [null, true, ["x"], 12, "\u3000 Zo\u00eb \t", ")" +
                                            seventy + R"("]})");
    EXPECT_EQ(start.recent_prefixes, (Texts{"shop", "a", "b", "c"}));
    EXPECT_EQ(start.recent_watermarks, (Texts{"12", "Zoë", seventy}));

    EXPECT_TRUE(start_from(R"({"recent_prefixes": "shop"})").recent_prefixes.empty());
    EXPECT_TRUE(start_from(R"({"recent_watermarks": {"0": "x"}})").recent_watermarks.empty());
    // The same 70 letters stay whole as a watermark, whose limit is 80, but are cut to 60 as a
    // prefix.
    EXPECT_EQ(start_from(R"({"recent_prefixes": [")" + seventy + R"("]})").recent_prefixes,
              (Texts{std::string(60, 'w')}));
}

TEST(StartingValues, ImageListAndGeometryAreHandedOnAsStored) {
    const StartingValues start = start_from(R"({
        "selected_files": ["/a.jpg", 7, "/b.png"], "selected_index": "2",
        "window_geometry": "1200x900+40+30"})");
    // The 7 stays in the list and the index stays a text. Both are handed on unjudged, so whoever
    // uses them must check their kinds.
    EXPECT_EQ(start.selected_files, ordered_json::parse(R"(["/a.jpg", 7, "/b.png"])"));
    EXPECT_EQ(start.selected_index, ordered_json("2"));
    EXPECT_EQ(start.window_geometry, "1200x900+40+30");

    // Whether a text is a geometry is for the window to decide; other kinds are dropped here.
    EXPECT_EQ(start_from(R"({"window_geometry": "huge"})").window_geometry, "huge");
    EXPECT_FALSE(start_from(R"({"window_geometry": 1200})").window_geometry.has_value());
    EXPECT_FALSE(start_from(R"({"window_geometry": ["1200x900"]})").window_geometry.has_value());
}

TEST(StartingValues, TheLastImageFolderIsKeptOnlyAsAnAbsolutePath) {
    struct Case {
        std::string stored;
        fs::path expected;
    };
    // Relative paths, other JSON kinds and texts with a zero character inside give an empty path;
    // unlike the output folder, the number 17 is not turned into text. A zero character at the
    // very start marks a path stored by its bytes: %EB then stands for the byte EB, a cut-off %E
    // spoils the whole path, and the decoded path must still be absolute.
    const Case cases[] = {
#if defined(_WIN32)
        {R"("C:\\Users\\zo\u00eb\\Pictures")", base::path_from_utf8("C:\\Users\\zoë\\Pictures")},
        {R"("C:\\")", "C:\\"},
        {R"("/home/zoe")", ""},  // no drive
#else
        {R"("/home/zo\u00eb/Pictures")", base::path_from_utf8("/home/zoë/Pictures")},
        {R"("/")", "/"},
#endif
        {R"("Pictures")", ""},
        {R"("")", ""},
        {R"("/home/\u0000zoe")", ""},
        {"17", ""},
        {R"(["/home/zoe"])", ""},
        {"null", ""},
#if !defined(_WIN32)
        {R"("\u0000/home/zo%EB")", "/home/zo\xEB"},
        {R"("\u0000/home/zo%E")", ""},
        {R"("\u0000relative%EB")", ""},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each row is the JSON of the value alone, which is why the texts carry their own
        // quotation marks.
        EXPECT_EQ(start_from_file(R"({"last_image_folder": )" + c.stored + "}").last_image_folder,
                  c.expected);
    }
}

TEST(StartUpStatus, ComposedFromTheStoredObjectAndItsReminders) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    // An object with anything in it counts as restored settings, even with an unknown key alone;
    // an empty object or another kind counts as a first start. The reminders follow the value as
    // it would be read: blanks, U+3000 and the no-break space included, are no active prefix, nor
    // is a list, but the number 12 is, since it reads as "12".
    const Case cases[] = {
        {"{}", "Add images or import a whole folder to begin."},
        {"[]", "Add images or import a whole folder to begin."},
        {"null", "Add images or import a whole folder to begin."},
        {R"({"quality": "95"})", "Ready. Your previous settings were restored automatically."},
        {R"({"unknown": 1})", "Ready. Your previous settings were restored automatically."},
        {R"({"filename_prefix": "   ", "watermark_text": ""})",
         "Ready. Your previous settings were restored automatically."},
        {R"({"filename_prefix": "\u3000\u00a0"})",
         "Ready. Your previous settings were restored automatically."},
        {R"({"filename_prefix": ["shop"], "watermark_text": null})",
         "Ready. Your previous settings were restored automatically."},
        {R"({"filename_prefix": " shop_ "})",
         "Ready. Your previous settings were restored. File name prefix is still active."},
        {R"({"filename_prefix": "???"})",
         "Ready. Your previous settings were restored. File name prefix is still active."},
        {R"({"filename_prefix": 12})",
         "Ready. Your previous settings were restored. File name prefix is still active."},
        {R"({"watermark_text": "© Zoë"})",
         "Ready. Your previous settings were restored. Watermark text is still active."},
        {R"({"filename_prefix": "shop_", "watermark_text": "© Zoë"})",
         "Ready. Your previous settings were restored. File name prefix and watermark text are "
         "still active."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const ordered_json stored = ordered_json::parse(c.stored);
        EXPECT_EQ(start_up_status_text(stored), c.expected);
        // The text can be had directly or as part of the starting values, and both ways must
        // agree.
        EXPECT_EQ(read_starting_values(stored, DEFAULT_FOLDER).status_text, c.expected);
    }
}

TEST(StartUp, FirstRunCreatesTheOutputFolderButNoSettingsFile) {
    TempDir dir;
    const fs::path file = dir / ".quorvel" / "settings.json";
    const fs::path output = dir / "Quorvel Output";
    const StartingValues start = start_up_settings(file, output);
    EXPECT_TRUE(fs::is_directory(output));
    // Not even the folder of the settings file appears at the start; it is left to the first save.
    EXPECT_FALSE(fs::exists(dir / ".quorvel"));
    EXPECT_EQ(start.output_folder, output.string());
    EXPECT_EQ(start.status_text, "Add images or import a whole folder to begin.");

    // An output folder that cannot be created does not stop the start.
    write_bytes(dir / "blocked", "");
    // A plain file stands where a parent folder would be needed, so creating the folder fails for
    // any user. The path is still handed on as the output folder.
    const fs::path unusable = dir / "blocked" / "Quorvel Output";
    EXPECT_EQ(start_up_settings(file, unusable).output_folder, unusable.string());
}

TEST(RecentTexts, AddingPutsTheNewValueFirst) {
    struct Case {
        const char* name;
        std::string value;
        Texts list;
        Texts expected;
    };
    const std::string seventy(70, 'p');
    // A blank value returns the list untouched, so " b " keeps its blanks; a usable one cleans the
    // old entries on the way. Adding "c" to a, b, c, d moves it to the front and loses nothing,
    // while a new "x" pushes out d. Both sides are cut to the limit before they are compared, so
    // 70 letters in the list equal the 60 of the new value and one entry remains.
    const Case cases[] = {
        {"new value pushes out the oldest", "x", {"a", "b", "c", "d"}, {"x", "a", "b", "c"}},
        {"present value moves to the front", "c", {"a", "b", "c", "d"}, {"c", "a", "b", "d"}},
        {"blank value changes nothing", " \t\u3000", {"a", " b "}, {"a", " b "}},
        {"empty value changes nothing", "", {}, {}},
        {"value is trimmed", "  y  ", {"y", "a"}, {"y", "a"}},
        {"into an empty list", "shop", {}, {"shop"}},
        {"comparison is case-sensitive", "Shop", {"shop"}, {"Shop", "shop"}},
        {"old entries are cleaned too", "x", {" a ", "", "a", "x", "b"}, {"x", "a", "b"}},
        {"long value is cut", seventy, {}, {std::string(60, 'p')}},
        {"entry equal to the cut value goes",
         seventy.substr(0, 60),
         {seventy},
         {seventy.substr(0, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(add_recent_text_value(c.value, c.list, PREFIX_LENGTH_LIMIT), c.expected);
    }
}

TEST(RecentTexts, LengthsCountCodePoints) {
    // Each sign is one code point and four bytes in UTF-8, so the text has 85 code points in 340
    // bytes.
    std::string emoji_text;
    for (int i = 0; i < 85; ++i) {
        emoji_text += "📷";
    }
    const Texts added = add_recent_text_value(emoji_text, {}, WATERMARK_LENGTH_LIMIT);
    ASSERT_EQ(added.size(), 1u);
    // 80 signs remain, which is 320 bytes. A limit counted in bytes would leave 20 of them.
    EXPECT_EQ(added[0].size(), 80u * 4u);

    // Cleaning a stored list must cut in the same way as adding, or a text would change between
    // saving and the next start.
    const Texts cleaned = clean_recent_text_values(ordered_json::array({emoji_text, "a"}), 80);
    EXPECT_EQ(cleaned, (Texts{added[0], "a"}));
}

TEST(SettingsText, ExactLayoutInBothLineEndConventions) {
    const Texts lines = {
        R"({)",
        R"(  "preset": "Square Listing",)",
        R"(  "output_format": "WEBP",)",
        R"(  "max_width": "1200",)",
        R"(  "quality": "82",)",
        R"(  "target_size": "Custom",)",
        R"(  "custom_target_kb": "750",)",
        R"(  "output_folder": "D:\\Fotos\\Quorvel Output",)",
        R"(  "filename_prefix": "Gr\u00f6\u00dfe_",)",
        R"(  "watermark_text": "Zo\u00eb\u2019s Shop \ud83d\udcf7",)",
        R"(  "watermark_position": "Bottom left",)",
        R"(  "watermark_size": "Large",)",
        R"(  "recent_prefixes": [],)",
        R"(  "recent_watermarks": [)",
        R"(    "Zo\u00eb\u2019s Shop \ud83d\udcf7",)",
        R"(    "Say \"hi\" \\ now",)",
        R"(    "Sample",)",
        R"(    "Draft")",
        R"(  ],)",
        R"(  "selected_files": [)",
        R"(    "/home/zo\u00eb/Pictures/IMG_0001.JPG",)",
        R"(    "/home/zo\u00eb/Pictures/Kaffee & Kuchen.png")",
        R"(  ],)",
        R"(  "selected_index": 1,)",
        R"(  "window_geometry": "1040x780+120+-8",)",
        R"(  "last_image_folder": "/home/zo\u00eb/Pictures",)",
        R"(  "size_mode": "Longest side",)",
        R"(  "further_goals": [)",
        R"(    "Amazon Main Image",)",
        R"(    "WebP Optimized")",
        R"(  ],)",
        R"(  "name_pattern": "{folder}.{variant}",)",
        R"(  "keep_original_when_smaller": true)",
        R"(})",
    };
    const struct {
        const char* name;
        base::OsKind os;
        const char* eol;
    } systems[] = {{"Windows", base::OsKind::Windows, "\r\n"},
                   {"macOS", base::OsKind::MacOS, "\n"},
                   {"other", base::OsKind::Other, "\n"}};
    for (const auto& system : systems) {
        SCOPED_TRACE(system.name);
        TempDir dir;
        const fs::path file = dir / "Quorvel" / "settings.json";
        // The folder does not exist yet, so saving has to create it. The line ends follow the
        // system passed in, not the one that runs the test.
        ASSERT_TRUE(save_settings(realistic_state(), file, system.os));
        EXPECT_EQ(read_bytes(file), joined(lines, system.eol));
        EXPECT_FALSE(fs::exists(dir / "Quorvel" / "settings.tmp"));
    }
}

TEST(SettingsText, NestedValuesKeepTheLayoutAtEveryDepth) {
    const ordered_json object = ordered_json::parse(R"({
        "z\u00fc": [[], [1, [true, null]], {}],
        "outer": {"inner": {"list": ["\u00e9", -7, 18446744073709551615]}, "empty": []},
        "last": false
    })");
    // Each level adds two blanks, an empty list or object stays on one line at any depth, and keys
    // are escaped like values. 18446744073709551615 is the largest unsigned 64-bit number and must
    // not turn into a negative or a floating-point one.
    const Texts lines = {
        R"({)",
        R"(  "z\u00fc": [)",
        R"(    [],)",
        R"(    [)",
        R"(      1,)",
        R"(      [)",
        R"(        true,)",
        R"(        null)",
        R"(      ])",
        R"(    ],)",
        R"(    {})",
        R"(  ],)",
        R"(  "outer": {)",
        R"(    "inner": {)",
        R"(      "list": [)",
        R"(        "\u00e9",)",
        R"(        -7,)",
        R"(        18446744073709551615)",
        R"(      ])",
        R"(    },)",
        R"(    "empty": [])",
        R"(  },)",
        R"(  "last": false)",
        R"(})",
    };
    EXPECT_EQ(format_settings_text(object, base::OsKind::Other), joined(lines, "\n"));
    EXPECT_EQ(format_settings_text(object, base::OsKind::Windows), joined(lines, "\r\n"));
    // With nothing inside there is no line to end, so the Windows form has no line end either.
    EXPECT_EQ(format_settings_text(ordered_json::object(), base::OsKind::Windows), "{}");
}

TEST(SettingsText, ATextThatIsNotUtf8IsNotWritten) {
    // The first is a Latin-1 byte on its own. The second is half a surrogate pair put into three
    // bytes, which follows the bit pattern of UTF-8 but is not permitted in it.
    for (const std::string& text : {std::string("Caf\xE9"), std::string("\xED\xA0\x80")}) {
        EXPECT_EQ(format_settings_text({{"watermark_text", text}}, base::OsKind::Other),
                  std::nullopt);
        // A key is checked like a value. One bad text means no output at all, so a caller has to
        // look at the optional before using it.
        EXPECT_EQ(format_settings_text({{text, "x"}}, base::OsKind::Windows), std::nullopt);
    }
}

TEST(SettingsText, EscapesEverythingOutsidePrintableAscii) {
    struct Case {
        std::string value;
        std::string written;
    };
    // Short escapes are used where JSON has them, and four lower-case hex digits elsewhere. DEL,
    // 7F, is escaped although JSON would let it stand. Code points above FFFF become a pair: 10000
    // gives d800 dc00 and 10FFFF gives dbff dfff. The row that begins with a zero byte states its
    // length, since the literal would otherwise end there.
    const Case cases[] = {
        {" ~/", R"(" ~/")"},
        {"\"\\", R"("\"\\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", R"("\u007f")"},
        {"é\u00a0", R"("\u00e9\u00a0")"},
        {"\uABCD\uFFFF", R"("\uabcd\uffff")"},
        {"\U00010000\U0010FFFF", R"("\ud800\udc00\udbff\udfff")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const ordered_json object = {{"watermark_text", c.value}};
        EXPECT_EQ(format_settings_text(object, base::OsKind::Other),
                  "{\n  \"watermark_text\": " + c.written + "\n}");
        // What is written reads back as the same text.
        EXPECT_EQ(ordered_json::parse(*format_settings_text(object, base::OsKind::Windows)),
                  object);
    }
}

TEST(SettingsText, RoundTripGivesTheSameStartingValues) {
    StoredSettings values = realistic_state();
    // The zero byte is added as a string of length one; inside the literal it would cut off
    // everything behind it.
    values.watermark_text =
        std::string("tab\there \x01 \x7f \"quoted\" \\") + std::string(1, '\0') + " ünï 😀";
    values.filename_prefix = "  spaced  ";
    // Empty on purpose: it must come back empty and not as the default folder.
    values.output_folder = "";
    values.recent_prefixes = {"Größe_", "b"};
#if defined(_WIN32)
    // Only an absolute path of the system's own is kept.
    values.last_image_folder = base::path_from_utf8("C:\\Users\\zoë\\Pictures");
#endif
    TempDir dir;
    const fs::path file = dir / "settings.json";
    ASSERT_TRUE(save_settings(values, file, base::OsKind::Windows));

    const StartingValues start = read_starting_values(load_settings(file), DEFAULT_FOLDER);
    // The stored and the starting values share PanelValues, so one function can list the texts of
    // either for comparison. The size mode and the name pattern are not in it and are compared on
    // their own below.
    const auto panel = [](const PanelValues& v) {
        return std::vector<std::string>{
            v.preset,         v.output_format,      v.max_width,     v.quality,
            v.target_size,    v.custom_target_kb,   v.output_folder, v.filename_prefix,
            v.watermark_text, v.watermark_position, v.watermark_size};
    };
    EXPECT_EQ(panel(start), panel(values));
    EXPECT_EQ(start.recent_prefixes, values.recent_prefixes);
    EXPECT_EQ(start.recent_watermarks, values.recent_watermarks);
    EXPECT_EQ(start.selected_files,
              ordered_json::array(
                  {"/home/zoë/Pictures/IMG_0001.JPG", "/home/zoë/Pictures/Kaffee & Kuchen.png"}));
    EXPECT_EQ(start.selected_index, ordered_json(1));
    EXPECT_EQ(start.window_geometry, values.window_geometry);
    EXPECT_EQ(start.last_image_folder, values.last_image_folder);
    EXPECT_EQ(start.size_mode, values.size_mode);
    EXPECT_EQ(start.further_goals, values.further_goals);
    EXPECT_EQ(start.name_pattern, values.name_pattern);
    EXPECT_TRUE(start.keep_original_when_smaller);
    EXPECT_EQ(start.status_text,
              "Ready. Your previous settings were restored. File name prefix and watermark text "
              "are still active.");
}

TEST(SaveSettings, ReplacesTheWholeFileAndDropsForeignKeys) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    // The old file is far longer than the new one and still sound JSON, so leftovers at the end as
    // well as a merge with the old keys would show.
    write_bytes(file,
                R"({"foreign": "key", "watermark_text": )" + std::string(5000, ' ') + R"("old"})");
    StoredSettings values;
    values.watermark_text = "new";
    ASSERT_TRUE(save_settings(values, file, base::OsKind::Other));
    const ordered_json loaded = load_settings(file);
    EXPECT_FALSE(loaded.contains("foreign"));
    EXPECT_EQ(loaded.at("watermark_text"), "new");
    // All 21 keys are written even when a setting was not touched, so this number has to grow with
    // each new setting.
    EXPECT_EQ(loaded.size(), 21u);
    EXPECT_EQ(loaded.at("last_image_folder"), "");
    EXPECT_EQ(loaded.at("selected_files"), ordered_json::array());
    EXPECT_EQ(loaded.at("selected_index"), 0);
}

#if !defined(_WIN32)
TEST(SaveSettings, APathThatIsNotUtf8IsKeptThroughAnEscapeOfItsBytes) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    StoredSettings values = realistic_state();
    // EB and E9 are Latin-1 letters and no UTF-8 here, so JSON cannot hold this path as it is.
    const std::string latin1 = "/home/zo\xEB/Caf\xE9 100%.jpg";
    // The first path has a percent sign but is sound UTF-8. It must be stored plainly, without the
    // escape.
    values.selected_files = {"/home/zoë/100%.jpg", fs::path(latin1), "/home/zoë/b.png"};
    values.last_image_folder = "/home/zo\xEB/Caf\xE9";
    values.quality = "71";
    ASSERT_TRUE(save_settings(values, file, base::OsKind::Other));

    const std::string written = read_bytes(file);
    EXPECT_NE(written.find(R"(    "/home/zo\u00eb/100%.jpg",)"), std::string::npos) << written;
    // The leading zero character marks the escaped form; it cannot begin a real path, as no POSIX
    // path contains one. Within that form a percent sign has to be written as %25, or "100%.jpg"
    // could not be told from an escaped byte.
    EXPECT_NE(written.find(R"(    "\u0000/home/zo%EB/Caf%E9 100%25.jpg",)"), std::string::npos)
        << written;

    const StartingValues start = read_starting_values(load_settings(file), DEFAULT_FOLDER);
    EXPECT_EQ(start.quality, "71") << "everything else is written";
    EXPECT_EQ(start.watermark_text, values.watermark_text);
    ASSERT_EQ(start.selected_files.size(), 3u);
    EXPECT_EQ(start.selected_files[0], "/home/zoë/100%.jpg");
    // The reader has already undone the escape, so this JSON text holds bytes that are no UTF-8.
    // It can be taken out as a string, as here, but the library's dump would by default throw on
    // it.
    EXPECT_EQ(start.selected_files[1].get<std::string>(), latin1) << "the very bytes";
    EXPECT_EQ(start.selected_files[2], "/home/zoë/b.png");
    EXPECT_EQ(start.last_image_folder, values.last_image_folder);
}

TEST(StartingValues, ABrokenEscapeOfAPathIsPassedOverLikeAnyEntryThatIsNoText) {
    // %4 lacks a digit, G is no hex digit and %00 would put a zero byte into the path, so these
    // three become null and keep their places. Lower-case %e9 is accepted. The last entry has no
    // mark in front, so its percent sign is an ordinary character.
    const StartingValues start =
        start_from_file(R"({"selected_files": ["\u0000/a%4", "\u0000/a%G0.jpg", "\u0000/a%00.jpg",)"
                        R"( "\u0000/a%e9.jpg", "/100%.jpg"]})");
    EXPECT_EQ(start.selected_files,
              ordered_json::array({nullptr, nullptr, nullptr, "/a\xE9.jpg", "/100%.jpg"}));
}
#endif

TEST(SaveSettings, FailureIsSilentKeepsTheOldFileAndALaterSaveSucceeds) {
    TempDir dir;
    const fs::path folder = dir / "Quorvel";
    const fs::path file = folder / "settings.json";
    StoredSettings first;
    first.quality = "70";
    ASSERT_TRUE(save_settings(first, file, base::OsKind::Windows));
    const std::string old_bytes = read_bytes(file);

    // A folder where the temporary file belongs makes the folder unwritable for it, for any
    // user, root included.
    fs::create_directories(folder / "settings.tmp" / "held");
    StoredSettings second;
    second.quality = "80";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Starts as true, so the false expected below has to come from save_settings itself.
    bool saved = true;
    EXPECT_NO_THROW(saved = save_settings(second, file, base::OsKind::Windows));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_bytes(file), old_bytes);

    // A value that cannot be written as JSON fails the same way.
    StoredSettings broken = second;
    broken.filename_prefix = "\xC3";
    EXPECT_FALSE(save_settings(broken, file, base::OsKind::Other));
    EXPECT_EQ(read_bytes(file), old_bytes);

    // With the obstacle gone, the same values are saved at the same place, so a failed save leaves
    // nothing behind that blocks the next.
    fs::remove_all(folder / "settings.tmp");
    ASSERT_TRUE(save_settings(second, file, base::OsKind::Windows));
    EXPECT_EQ(load_settings(file).at("quality"), "80");
}

TEST(SaveSettings, FolderThatCannotBeCreatedFailsQuietly) {
    TempDir dir;
    // A plain file in place of a parent folder makes creating the folders fail for any user, so
    // this needs no check for root.
    write_bytes(dir / "home", "a file where the home folder should be");
    EXPECT_FALSE(save_settings(StoredSettings{}, dir / "home" / ".quorvel" / "settings.json",
                               base::OsKind::Other));
    EXPECT_EQ(read_bytes(dir / "home"), "a file where the home folder should be");
}

#if !defined(_WIN32)
TEST(SaveSettings, ReadOnlyFolderFailsQuietly) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the root user";
    }
    TempDir dir;
    const fs::path file = dir / "settings.json";
    ASSERT_TRUE(save_settings(StoredSettings{}, file, base::OsKind::Other));
    const std::string old_bytes = read_bytes(file);
    // The folder can still be read and entered, but no entry can be made or renamed in it. The
    // settings file itself stays writable, so a save that wrote straight into it would succeed
    // here and fail the test.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    StoredSettings changed;
    changed.quality = "50";
    EXPECT_FALSE(save_settings(changed, file, base::OsKind::Other));
    // Write access comes back before the last save, which shows that the permission alone was in
    // the way.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(read_bytes(file), old_bytes);
    EXPECT_TRUE(save_settings(changed, file, base::OsKind::Other));
}
#endif

}  // namespace
}  // namespace quorvel::settings
