/*
 * Tests how output files get their names, from cleaned prefix to free path on disk. A prefix is
 * reduced to plain characters, build_output_stem joins it with a number or falls back to the
 * input's stem, and create_unique_output_path adds the suffix and looks for a free name.
 * compute_next_output_name goes through the same steps to tell the name in advance, so several
 * tests expect it to agree with the files present. The name pattern tests cover token expansion
 * and the messages for refused patterns. Tests that depend on existing files create them in a
 * temporary folder first.
 */
#include "engine/naming.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// The temporary stream closes at the end of the statement, so the file is there for the next
// lookup. A failed open raises nothing; where the file system may refuse a name, the test has to
// check that the file exists.
void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

TEST(Naming, SafePrefix) {
    struct Case {
        std::string input, expected;
    };
    const std::string letters70(70, 'a');
    // 59 letters, a dash for the space and "yz" make 62 characters, and the cut to 60 leaves the
    // dash at the end. Dashes are thus trimmed before the cut, not after it.
    const std::string letters59(59, 'b');
    // Runs of other characters, dashes included, shrink to one dash, and dashes at the ends go.
    // Accented letters count as other characters, so "Été" becomes "-t-" and then "t".
    const Case cases[] = {
        {"  Summer Sale 2024! ", "Summer-Sale-2024"},
        {"\xC3\x89t\xC3\xA9", "t"},  // "Été"
        {"***", ""},
        {"--a--", "a"},
        {"a  b", "a-b"},
        {"a--b", "a-b"},
        {"a - b", "a-b"},
        {"a+-+b", "a-b"},
        {"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
         "e",
         "Cr-me-br-l-e"},
        {"", ""},
        {"\xE3\x80\x80Shop\xE3\x80\x80", "Shop"},  // ideographic spaces are white space
        {letters70, std::string(60, 'a')},
        {letters59 + " yz", letters59 + "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(create_safe_filename_prefix(c.input), c.expected);
    }
}

TEST(Naming, OutputStem) {
    // Without a prefix the number is ignored. With one it is padded to three digits, and longer
    // numbers such as 1234 are kept whole.
    EXPECT_EQ(build_output_stem("IMG_0001", "", 5), "IMG_0001");
    EXPECT_EQ(build_output_stem("IMG_0001", "Shop", 5), "Shop_005");
    EXPECT_EQ(build_output_stem("x", "Shop", 42), "Shop_042");
    EXPECT_EQ(build_output_stem("x", "Shop", 1234), "Shop_1234");
    // The folder and the last extension go; earlier dots belong to the stem.
    EXPECT_EQ(input_stem("dir/IMG 42.final.jpg"), "IMG 42.final");
}

TEST(Naming, UniquePathTakesTheSmallestFreeNumber) {
    TempDir dir;
    EXPECT_EQ(create_unique_output_path(dir.path(), "Shop_005", ".jpg").filename(),
              "Shop_005_prepared.jpg");
    touch(dir / "Shop_005_prepared.jpg");
    // The plain name counts as the first, so the numbers start at 2 and the next free one is 3.
    touch(dir / "Shop_005_prepared_2.jpg");
    EXPECT_EQ(create_unique_output_path(dir.path(), "Shop_005", ".jpg").filename(),
              "Shop_005_prepared_3.jpg");

    // Gaps are filled; other extensions do not compete; folders take names too.
    touch(dir / "photo_prepared.jpg");
    touch(dir / "photo_prepared_3.jpg");
    touch(dir / "photo_prepared.png");
    EXPECT_EQ(create_unique_output_path(dir.path(), "photo", ".jpg").filename(),
              "photo_prepared_2.jpg");
    EXPECT_EQ(create_unique_output_path(dir.path(), "photo", ".webp").filename(),
              "photo_prepared.webp");
    fs::create_directory(dir / "cube_prepared.jpg");
    EXPECT_EQ(create_unique_output_path(dir.path(), "cube", ".jpg"), dir / "cube_prepared_2.jpg");
#if !defined(_WIN32)
    // So do dangling links. (Wine cannot make links, and Windows only for an administrator.)
    fs::create_symlink(dir / "nowhere", dir / "link_prepared.jpg");
    // The link's target does not exist, so a check that follows links would call the name free.
    // The lookup has to see the link itself.
    EXPECT_EQ(create_unique_output_path(dir.path(), "link", ".jpg").filename(),
              "link_prepared_2.jpg");
#endif
}

TEST(Naming, AStemTooLongForTheFileSystemIsShortenedToFit) {
    TempDir dir;
    // 82 signs of three bytes make the same 246 bytes as the ASCII row.
    std::string euros;
    for (int i = 0; i < 82; ++i) {
        euros += "\xE2\x82\xAC";  // U+20AC, three bytes
    }
    struct Case {
        std::string what;
        std::string stem;  // 246 bytes; with "_prepared.jpg" 259, past the limit of 255
        // "_prepared.jpg" takes 13 bytes, so 255 - 13 = 242 are left for the stem.
        std::size_t first_kept;
        // "_prepared_2.jpg" takes 15, which leaves 240. For the three-byte signs 242 holds 80
        // whole ones, 240 bytes, so both limits come out alike.
        std::size_t later_kept;  // with a running number
    };
    const Case cases[] = {
        {"ASCII", std::string(246, 'a'), 242, 240},
#if !defined(_WIN32)
        // Cut by whole characters: 80 of them, not 242 bytes' worth. (Windows counts UTF-16
        // units, in which these fit whole.)
        {"three-byte characters", euros, 240, 240},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path first = create_unique_output_path(dir.path(), c.stem, ".jpg");
        EXPECT_EQ(first.filename().string(), c.stem.substr(0, c.first_kept) + "_prepared.jpg");
        // The file must really be made: it takes the first name and so forces the running number
        // below, and it shows that the shortened name is one the file system accepts.
        touch(first);
        ASSERT_TRUE(fs::exists(first)) << "the file system refused the name";
        const fs::path second = create_unique_output_path(dir.path(), c.stem, ".jpg");
        EXPECT_EQ(second.filename().string(), c.stem.substr(0, c.later_kept) + "_prepared_2.jpg");
        touch(second);
        ASSERT_TRUE(fs::exists(second));
        // With two names taken the preview must shorten the stem in the same way and arrive at 3.
        // That suffix is as long as the one with 2, so the same part of the stem is kept.
        EXPECT_EQ(
            compute_next_output_name("JPG", "", 0, {"/in/" + c.stem + ".png"}, dir.path().string()),
            c.stem.substr(0, c.later_kept) + "_prepared_3.jpg");
    }
    // A stem that fits is kept whole, and so is a prefix's numbering.
    EXPECT_EQ(create_unique_output_path(dir.path(), std::string(242, 'b'), ".jpg").filename(),
              std::string(242, 'b') + "_prepared.jpg");
    EXPECT_EQ(create_unique_output_path(dir.path(), build_output_stem("x", std::string(60, 'P'), 7),
                                        ".webp")
                  .filename(),
              std::string(60, 'P') + "_007_prepared.webp");
}

TEST(Naming, NextOutputName) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::vector<fs::path> none;
    // These paths need not exist, as the expected names use just their stems.
    const std::vector<fs::path> three = {"/in/a.jpg", "/in/b.png", "/in/IMG 42.final.webp"};

    // With no image chosen yet, a placeholder stands in for the stem.
    EXPECT_EQ(compute_next_output_name("JPG", "", 0, none, folder), "original-name_prepared.jpg");
    // The index counts from 0 and the number in the name from 1, so index 2 gives 003.
    EXPECT_EQ(compute_next_output_name("WEBP", "Shop", 2, three, folder), "Shop_003_prepared.webp");
    // Cleaning leaves nothing of "***", so the name comes from the image as if no prefix had been
    // given.
    EXPECT_EQ(compute_next_output_name("JPG", "***", 2, three, folder),
              "IMG 42.final_prepared.jpg");
    EXPECT_EQ(compute_next_output_name("JPG", "Shop", 0, none, folder), "Shop_001_prepared.jpg");
    EXPECT_EQ(compute_next_output_name("png", "", 1, three, folder), "b_prepared.png");
    // The format is matched in either case, as "png" shows above, and one that is not known falls
    // back to .jpg.
    EXPECT_EQ(compute_next_output_name("GIF", "", 1, three, folder), "b_prepared.jpg");
    // An index past the end falls back to the first image.
    EXPECT_EQ(compute_next_output_name("JPG", "", 7, three, folder), "a_prepared.jpg");
    // Outputs already present force the running number; a missing folder does not.
    touch(dir / "a_prepared.jpg");
    // The spaces around the folder must be trimmed: with them the path would name a folder that
    // does not exist, and the name would come back without its number.
    EXPECT_EQ(compute_next_output_name("JPG", "", 0, three, "  " + folder + " "),
              "a_prepared_2.jpg");
    EXPECT_EQ(compute_next_output_name("JPG", "", 0, three, folder + "/missing"), "a_prepared.jpg");
}

TEST(Naming, BlankFolderTextProbesTheWorkingDirectory) {
    TempDir dir;
    // The working directory belongs to the whole process, so it is put back before the check and
    // before the temporary folder is removed. The number 2 in the result shows that the lookup
    // found the file made there.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    touch(dir / "original-name_prepared.jpg");
    const std::string name = compute_next_output_name("JPG", "", 0, {}, "   ");
    fs::current_path(previous);
    EXPECT_EQ(name, "original-name_prepared_2.jpg");
}

TEST(NamePattern, TokensMakeAMarketplacesNames) {
    // Variants count from 0: the first photo is MAIN and the following ones are PT01, PT02 and so
    // on.
    NameTokens tokens{.name = "IMG 42.final",
                      .number = 7,
                      .goal = "Amazon Main Image",
                      .folder = "B00EXAMPLE",
                      .variant = variant_for(0)};
    EXPECT_EQ(expand_name_pattern("{folder}.{variant}", tokens), "B00EXAMPLE.MAIN");
    tokens.variant = variant_for(1);
    // Spaces around the pattern are dropped, but the ones inside a token's value stay, as "IMG
    // 42.final" shows below.
    EXPECT_EQ(expand_name_pattern("  {folder}.{variant} ", tokens), "B00EXAMPLE.PT01");
    EXPECT_EQ(expand_name_pattern("shop_{n}-{name}", tokens), "shop_007-IMG 42.final");
    EXPECT_EQ(expand_name_pattern("{goal}_{n}", tokens), "Amazon Main Image_007");
    EXPECT_EQ(variant_for(12), "PT12");
    // A slash in a goal's name would split the folder in two, so it becomes a dash.
    EXPECT_EQ(goal_folder_name("Small Upload / 500 KB"), "Small Upload - 500 KB");
    EXPECT_EQ(goal_folder_name("Text / Screenshot"), "Text - Screenshot");
    EXPECT_EQ(goal_folder_name("Amazon Main Image"), "Amazon Main Image");
}

TEST(NamePattern, WhatFileSystemsOrMarketplacesRefuseIsRefusedWithItsReason) {
    struct Case {
        const char* pattern;
        const char* problem;  // empty: none
    };
    // The rules apply to the pattern's own text, not to the values put in later. "{na{n}" counts
    // as unclosed because a second brace opens before the first one ends. "é" is quoted as a whole
    // character, not as one of its two bytes. "{folder}_{goal}" is refused because photos of one
    // folder and goal would share a name.
    const Case cases[] = {
        {"{folder}.{variant}", ""},
        {"Shop-{n}_{name}", ""},
        {"   ", ""},  // no pattern
        {"{folder}/{variant}", "The name pattern cannot hold \"/\": it separates folders."},
        {"{name}:{n}", "The name pattern cannot hold \":\": file systems refuse it in names."},
        {"{name}?", "The name pattern cannot hold \"?\": file systems refuse it in names."},
        {"my {name}",
         "The name pattern cannot hold spaces: marketplaces refuse them in file names. Use \"-\" "
         "or \"_\" instead."},
        {"{name}#1",
         "The name pattern cannot hold \"#\": marketplaces refuse it in file names. Use letters, "
         "digits, \"-\", \"_\" and \".\" besides the tokens."},
        {"Café_{n}",
         "The name pattern cannot hold \"é\": marketplaces refuse it in file names. Use letters, "
         "digits, \"-\", \"_\" and \".\" besides the tokens."},
        {"{name}\t{n}", "The name pattern cannot hold control characters."},
        {"{sku}.{variant}",
         "The name pattern has an unknown token \"{sku}\". The tokens are {name}, {n}, {goal}, "
         "{folder} and {variant}."},
        {"{name", "The name pattern has a \"{\" without its \"}\"."},
        {"{na{n}", "The name pattern has a \"{\" without its \"}\"."},
        {"name}", "The name pattern has a \"}\" without its \"{\"."},
        {".{name}", "The name pattern cannot begin with \".\": such files are hidden."},
        {"{name}.", "The name pattern cannot end with \".\": the extension follows it."},
        {"{folder}_{goal}",
         "The name pattern needs {name}, {n} or {variant}, so that each photo gets a name of its "
         "own."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // No problem comes back as an empty optional, which value_or turns into the table's "".
        // Messages are compared whole, so a change of wording has to be made here too.
        EXPECT_EQ(name_pattern_problem(c.pattern).value_or(""), c.problem);
    }
}

}  // namespace
}  // namespace quorvel::engine
