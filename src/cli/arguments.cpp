/*
 * Turns the words of a command line into an Arguments value with getopt_long, and writes the help
 * text. parse_arguments first collects options and inputs in one pass, then expands the path lists
 * where they stood, so a list is read only after the options have been accepted. Bad input leaves
 * as std::invalid_argument, with wording from refusal for options that getopt_long rejects. The
 * parse works through getopt's global variables (optind, opterr, optarg, optopt), so two parses
 * must not run at the same time.
 */
#include "cli/arguments.h"

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "base/text.h"

namespace quorvel::cli {
namespace {

// Long options without a short one are told apart by values past any character.
enum LongOnly : int {
    // The names below count on from here: MAX_WIDTH is 257 and KEEP_ORIGINAL 269. Nothing depends
    // on the exact numbers, only on their being distinct and above every character value.
    GOAL = 256,
    MAX_WIDTH,
    QUALITY,
    TARGET,
    CUSTOM_KB,
    PREFIX,
    WATERMARK,
    POSITION,
    SIZE,
    FROM_FILE,
    VERSION,
    LONGEST_SIDE,
    NAME_PATTERN,
    KEEP_ORIGINAL,
};

// A leading "-" keeps the inputs in their places among the options (getopt_long returns each
// as the argument of option 1), and ":" tells a missing value from an unknown option.
constexpr char SHORT_OPTIONS[] = "-:hqf:o:j:0";

// The null third member makes getopt_long return the fourth, which the switch in parse_arguments
// acts on. An entry without a case there would fall into the default branch and be refused. The
// all-zero last entry ends the table for getopt_long and for the loops in this file.
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION},
    {"quiet", no_argument, nullptr, 'q'},
    {"goal", required_argument, nullptr, GOAL},
    {"format", required_argument, nullptr, 'f'},
    {"max-width", required_argument, nullptr, MAX_WIDTH},
    {"longest-side", required_argument, nullptr, LONGEST_SIDE},
    {"quality", required_argument, nullptr, QUALITY},
    {"target", required_argument, nullptr, TARGET},
    {"custom-kb", required_argument, nullptr, CUSTOM_KB},
    {"prefix", required_argument, nullptr, PREFIX},
    {"name-pattern", required_argument, nullptr, NAME_PATTERN},
    {"keep-original", no_argument, nullptr, KEEP_ORIGINAL},
    {"watermark", required_argument, nullptr, WATERMARK},
    {"position", required_argument, nullptr, POSITION},
    {"size", required_argument, nullptr, SIZE},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"from-file", required_argument, nullptr, FROM_FILE},
    {"null", no_argument, nullptr, '0'},
    {nullptr, 0, nullptr, 0},
};

// Gives null for 0, the value left by an unknown long name: the loop stops before the closing
// entry, whose value is also 0.
const option* long_option_with_value(int value) {
    for (const option* entry = LONG_OPTIONS; entry->name != nullptr; ++entry) {
        if (entry->val == value) {
            return entry;
        }
    }
    return nullptr;
}

// The option of `word` ("--name" or "--name=value") as the user wrote it, for a message.
std::string long_option_name(std::string_view word) {
    // Without a "=", find gives npos and substr keeps the whole word, so "--quality=80" and
    // "--quality" both give "--quality".
    return std::string(word.substr(0, word.find('=')));
}

// Why getopt_long refused the option just read: `word` is the argument it was in.
std::string refusal(int returned, int option_character, std::string_view word) {
    // The option's value alone does not tell how it was written, since -q and --quiet share 'q';
    // the word does.
    const bool long_form = word.starts_with("--");
    // A known option that takes no value, given one as "--name=value": glibc's getopt_long
    // answers '?' to that, the BSD one of MinGW ':', as to a missing value.
    if (const option* entry = long_option_with_value(option_character);
        entry && entry->has_arg == no_argument && long_form &&
        word.find('=') != std::string_view::npos) {
        // The name comes from the table, so a shortened "--qui=1" is reported as "--quiet takes no
        // value". This has to be tested before the ':' below, which would otherwise call it a
        // missing value where getopt_long answers that way.
        return std::string("--") + entry->name + " takes no value";
    }
    // Only the short form turns option_character into a character. For a long option it may be 256
    // or more, which no char can hold, so the name is taken from the word instead.
    if (returned == ':') {
        return "missing value after " +
               (long_form ? long_option_name(word)
                          : "-" + std::string(1, static_cast<char>(option_character)));
    }
    if (option_character == 0) {
        // An unknown long name, or the start of more than one.
        const std::string name = long_option_name(word);
        // Repeats getopt_long's prefix matching to tell the two cases apart. "--q" fits quiet and
        // quality and gives "ambiguous option --q (--quiet, --quality)"; "--bogus" fits nothing
        // and is unknown. A start that fits exactly one name has already been accepted by
        // getopt_long.
        std::vector<std::string> candidates;
        for (const option* entry = LONG_OPTIONS; entry->name != nullptr; ++entry) {
            // substr(2) drops the leading "--", which the names in the table do not carry.
            if (std::string_view(entry->name).starts_with(std::string_view(name).substr(2))) {
                candidates.push_back(std::string("--") + entry->name);
            }
        }
        if (candidates.size() > 1) {
            std::string message = "ambiguous option " + name + " (";
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                message += (i > 0 ? ", " : "") + candidates[i];
            }
            return message + ")";
        }
        return "unknown option " + name;
    }
    return "unknown option -" + std::string(1, static_cast<char>(option_character));
}

// An explicit 0 is refused, although Arguments::jobs uses 0 for its default: that default is
// reached only by leaving the option out. The range check also means the cast cannot change the
// value.
std::size_t read_jobs(const std::string& count) {
    const std::optional<std::int64_t> number = settings::read_whole_number(count);
    if (!number || *number < 1 || *number > 1024) {
        throw std::invalid_argument("--jobs takes a number from 1 to 1024, not \"" + count + "\"");
    }
    return static_cast<std::size_t>(*number);
}

// Reads the whole list before returning, so a read error part way through gives an exception and
// no partial list. A file that is really called "-" has to be given with a directory, as "./-".
std::vector<std::string> read_path_list_file(const std::string& source, PathListFormat format,
                                             std::istream& standard_input) {
    if (source == "-") {
        std::vector<std::string> paths =
            read_path_list(standard_input, format, "the list from standard input");
        // Reaching the end of the input sets eofbit and failbit, which is the normal way out of
        // the read loop. Only badbit marks a real read error, and without this test a list cut
        // short by one would pass as complete.
        if (standard_input.bad()) {
            throw std::invalid_argument("the list could not be read from standard input");
        }
        return paths;
    }
    // Binary mode keeps the bytes as they are on platforms that translate line ends;
    // read_path_list removes a CR itself.
    std::ifstream in(base::path_from_utf8(source), std::ios::binary);
    if (!in) {
        throw std::invalid_argument(
            "the list " + source + " could not be read: " + std::generic_category().message(errno));
    }
    // Clears whatever an earlier call left in errno, so that the message below does not report an
    // unrelated error.
    errno = 0;
    std::vector<std::string> paths = read_path_list(in, format, "the list " + source);
    if (in.bad()) {
        throw std::invalid_argument(
            "the list " + source + " could not be read: " + std::generic_category().message(errno));
    }
    return paths;
}

}  // namespace

// getline drops the separator and also returns a last entry that has none, so a list need not end
// with a line end or a NUL byte.
std::vector<std::string> read_path_list(std::istream& in, PathListFormat format,
                                        std::string_view name) {
    std::vector<std::string> paths;
    const char separator = format == PathListFormat::Null ? '\0' : '\n';
    std::size_t line_number = 0;
    for (std::string entry; std::getline(in, entry, separator);) {
        ++line_number;
        if (format == PathListFormat::Lines) {
            if (entry.find('\0') != std::string::npos) {
                throw std::invalid_argument(std::string(name) + " holds a NUL byte on line " +
                                            std::to_string(line_number) +
                                            "; a list separated by NUL bytes needs --null");
            }
            // Takes off a single CR, so "a.jpg\r" becomes "a.jpg". A file name that itself ends in
            // CR can therefore only be passed in a list separated by NUL bytes.
            if (entry.ends_with('\r')) {
                entry.pop_back();
            }
            // The trimmed text serves only for this test. " a.jpg " is kept with both blanks, as
            // they may belong to the name.
            if (base::trim(entry).empty()) {
                continue;
            }
        }
        // Matters for lists separated by NUL bytes, where two NUL bytes in a row give an empty
        // entry. In a list of lines the blank test above has already dropped those.
        if (!entry.empty()) {
            paths.push_back(std::move(entry));
        }
    }
    return paths;
}

// Option values are stored as text, apart from --jobs, which is converted here. A missing --output
// or an empty list of inputs is not refused: `output` then has no value and `inputs` is empty.
Arguments parse_arguments(const std::vector<std::string>& words, std::istream& standard_input) {
    // getopt_long takes element 0 for the program's name and starts reading at element 1, so
    // without this entry the first word would be skipped.
    std::vector<std::string> storage = {"quorvel-batch"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    // The pointers go into the strings of `storage`, which must not grow or change from here on.
    // optarg points into the same buffers, which is why each value is copied into a std::string.
    for (std::string& word : storage) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    // Files and lists share one vector so that their order on the command line survives until the
    // lists are expanded.
    struct Input {
        std::string text;
        bool list;
    };
    std::vector<Input> inputs;
    Arguments args;
    bool goal_given = false;
    // 0 starts getopt_long afresh, whatever an earlier parse left behind.
    optind = 0;
    // Stops getopt_long from printing its own messages; the exception thrown below carries the
    // text instead.
    opterr = 0;
    for (;;) {
        // Kept to see whether the call moved on to another word, which locates the argument of a
        // refused option.
        const int before = optind;
        const int c = getopt_long(argc, argv.data(), SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
            case 1:
                inputs.push_back({optarg, false});
                break;
            case 'h':
                args.help = true;
                break;
            case VERSION:
                args.version = true;
                break;
            case 'q':
                args.quiet = true;
                break;
            case '0':
                args.null_separated = true;
                break;
            case GOAL:
                // `goal` starts out with the default, so its value cannot show whether the user
                // gave one. With "--goal A --goal B --goal C", A replaces the default and B and C
                // go to further_goals.
                if (goal_given) {
                    args.further_goals.emplace_back(optarg);
                } else {
                    args.goal = optarg;
                    goal_given = true;
                }
                break;
            case 'f':
                // When an option that takes a single value is repeated, the last one wins, here
                // and in the similar cases below.
                args.format = optarg;
                break;
            case MAX_WIDTH:
                args.max_width = optarg;
                break;
            case LONGEST_SIDE:
                args.longest_side = optarg;
                break;
            case NAME_PATTERN:
                args.name_pattern = optarg;
                break;
            case KEEP_ORIGINAL:
                args.keep_original = true;
                break;
            case QUALITY:
                args.quality = optarg;
                break;
            case TARGET:
                args.target = optarg;
                break;
            case CUSTOM_KB:
                args.custom_kb = optarg;
                break;
            case PREFIX:
                args.prefix = optarg;
                break;
            case WATERMARK:
                args.watermark = optarg;
                break;
            case POSITION:
                args.position = optarg;
                break;
            case SIZE:
                args.size = optarg;
                break;
            case 'o':
                args.output = optarg;
                break;
            case 'j':
                // Throws from inside the loop, so a bad count is refused even when --help is also
                // given.
                args.jobs = read_jobs(optarg);
                break;
            case FROM_FILE:
                // Only the list's name is noted; opening it now would fix the separator before a
                // later --null has been seen.
                inputs.push_back({optarg, true});
                break;
            default: {
                // The refused option's argument: the one getopt_long has just left, or the one
                // it is still in, for a short option in the middle of a bundle.
                const int at = optind > before ? optind - 1 : optind;
                // argv[argc] is the null entry, from which a string_view must not be built, so an
                // index past the last word gives an empty text.
                const std::string_view word = at < argc ? argv[at] : "";
                throw std::invalid_argument(refusal(c, optopt, word));
            }
        }
    }
    // Ordinary inputs arrive as option 1 in the loop; what remains here are the words after "--".
    // In "a.jpg -- -b.jpg", the loop takes a.jpg and this takes -b.jpg.
    for (int i = optind; i < argc; ++i) {
        inputs.push_back({argv[i], false});
    }

    const PathListFormat format =
        args.null_separated ? PathListFormat::Null : PathListFormat::Lines;
    // Each list is replaced by its paths where it stood: "a.jpg --from-file L b.jpg", with c.jpg
    // and d.jpg in L, gives a.jpg, c.jpg, d.jpg, b.jpg. If "-" is given twice, the second finds
    // standard input already at its end and adds nothing.
    for (Input& input : inputs) {
        if (!input.list) {
            args.inputs.push_back(std::move(input.text));
            continue;
        }
        for (std::string& path : read_path_list_file(input.text, format, standard_input)) {
            args.inputs.push_back(std::move(path));
        }
    }
    return args;
}

// Limits, defaults and choices are streamed in from the settings catalogue, so they follow a
// change there. The prose around them is fixed text and has to be kept in step by hand, for
// instance with the option table above.
void print_help(std::ostream& out) {
    out << USAGE
        << "\n"
           "\n"
           "Makes upload-ready copies of JPEG, PNG, WebP, HEIC, HEIF and AVIF photos in DIR,\n"
           "the same way the Quorvel window does. Inputs are never changed and existing\n"
           "files are never overwritten. A FOLDER gives its supported files, not those of\n"
           "its subfolders, in the order of their names, as the window's Import Whole\n"
           "Folder does.\n"
           "\n"
           "Options:\n"
           "      --goal NAME        start from a goal's settings (default \""
        << settings::DEFAULT_PRESET
        << "\"); given again,\n"
           "                         each further goal is made too, with its own settings,\n"
           "                         from the same decode of each photo, and each goal's\n"
           "                         outputs go into a subfolder of DIR named after it\n"
           "  -f, --format FORMAT    JPG, PNG or WEBP\n"
           "      --max-width N      maximum width in pixels ("
        << settings::MAX_WIDTH_MIN << " to " << settings::MAX_WIDTH_MAX
        << "), or the side\n"
           "                         of the square with the square and marketplace goals\n"
           "      --longest-side N   limit the longer side instead, so that portrait photos\n"
           "                         stay within N too (the marketplace goals' rule)\n"
           "      --quality N        JPEG and WebP quality ("
        << settings::QUALITY_MIN << " to " << settings::QUALITY_MAX
        << ")\n"
           "      --target CHOICE    maximum file size per image\n"
           "      --custom-kb N      at most N KB per image ("
        << settings::CUSTOM_KB_MIN << " to " << settings::CUSTOM_KB_MAX
        << "); --target is then Custom\n"
           "      --prefix TEXT      name the outputs TEXT_001, TEXT_002, ...\n"
           "      --name-pattern P   name the outputs exactly by the pattern P, without\n"
           "                         _prepared: {name} the photo's name, {n} its number in\n"
           "                         the batch, {goal}, {folder} the name of its folder,\n"
           "                         {variant} MAIN, PT01, PT02, ... within its folder, so\n"
           "                         that {folder}.{variant} gives B00EXAMPLE.MAIN.jpg; where\n"
           "                         a name is taken, the files go into a new dated folder\n"
           "      --keep-original    keep a photo's own bytes (without metadata) when its\n"
           "                         re-encoding would be larger and it meets the goal as\n"
           "                         it is\n"
           "      --watermark TEXT   stamp a short text on every image\n"
           "      --position POS     where the watermark goes\n"
           "      --size SIZE        how large the watermark is\n"
           "  -o, --output DIR       the output folder (created when missing)\n"
           "  -j, --jobs N           convert N images at the same time (default: one per\n"
           "                         CPU that this program may use)\n"
           "      --from-file LIST   also convert the files named in LIST, one path a line\n"
           "                         (- reads the list from standard input)\n"
           "  -0, --null             the paths of every LIST end with a NUL byte, as\n"
           "                         find -print0 writes them\n"
           "  -q, --quiet            print only failures and the summary\n"
           "  -h, --help             show this text\n"
           "      --version          show the version\n"
           "\n"
           "A value follows its option as --name=VALUE or --name VALUE, short options may be\n"
           "bundled (-qo DIR), and -- ends the options. Goals and choices match in any\n"
           "letter case.\n"
           "\n"
           "Goals:\n";
    for (const settings::PresetEntry& entry : settings::PRESETS) {
        out << "  " << entry.name;
        // An entry may have no preset, and then there is no description to read; the test has to
        // come before the access.
        if (entry.preset) {
            out << ": " << entry.preset->description;
        } else {
            out << ": keeps the other options as given.";
        }
        out << "\n";
    }
    out << "\nTarget sizes:";
    // Names are printed in quotes so that one containing a blank still reads as a single choice.
    for (const settings::TargetSizeOption& option : settings::TARGET_SIZE_OPTIONS) {
        out << " \"" << option.name << "\"";
    }
    out << "\nWatermark positions:";
    for (std::string_view position : settings::WATERMARK_POSITION_OPTIONS) {
        out << " \"" << position << "\"";
    }
    out << "\nWatermark sizes:";
    for (std::string_view size : settings::WATERMARK_SIZE_OPTIONS) {
        out << " \"" << size << "\"";
    }
    // The three statuses for signals follow the shell's convention of 128 plus the signal number:
    // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143, SIGHUP is 1 and gives 129.
    out << "\n\nOn a terminal the progress is one line that is updated in place; otherwise (and\n"
           "with TERM=dumb) every image gets a line when it starts and when it is done.\n"
           "Failures go to standard error as they happen. A report of the batch is written\n"
           "into the output folder.\n"
           "\n"
           "Ctrl+C, SIGTERM and SIGHUP stop the batch after the images under way: the report\n"
           "of the images processed is written, and no incomplete file is left. A second\n"
           "one ends the program at once.\n"
           "\n"
           "Exit status: 0 when every image was converted, 1 when any failed, 2 for bad\n"
           "arguments or settings, or when the batch stopped on an unexpected error; 130,\n"
           "143 or 129 when Ctrl+C, SIGTERM or SIGHUP stopped the batch.\n";
}

}  // namespace quorvel::cli
