/*
 * Composes the text report of a batch and writes it as a new file into the output folder. The
 * section writers send their lines through one LineWriter, which appends to a single string;
 * whether `goals` is empty decides between the layout for one goal and that for several.
 * write_conversion_report then sets the platform's line ends and tries numbered names until one is
 * free. The whole text is ready before a file is created, and a failure to create or write it is
 * thrown as std::system_error.
 */
#include "batch/report.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/numbers.h"
#include "base/system_file.h"
#include "base/text.h"
#include "batch/formatting.h"
#include "batch/summary.h"
#include "settings/catalogue.h"

namespace quorvel::batch {
namespace {

namespace fs = std::filesystem;

std::string date_text(const LocalDateTime& t) {
    return base::zero_padded(t.year, 4) + "-" + base::zero_padded(t.month, 2) + "-" +
           base::zero_padded(t.day, 2);
}

// Every line break inside the text, whatever its kind (an error message may carry any),
// becomes the platform's line end.
std::string with_line_ends(std::string_view text, base::OsKind os) {
    const std::string_view end = base::line_end(os);
    std::string result;
    // Room for line ends of two characters at about one line in sixteen; only a guess, since the
    // string grows when it needs more.
    result.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            result += end;
            // A CR and LF pair is one break, so its LF is skipped; LF followed by CR counts as
            // two. The length check keeps a CR at the very end from reading past the text.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            result += c;
        }
    }
    return result;
}

// Any text: bytes that are not UTF-8 (file names on most systems may hold any) become
// U+FFFD, so that the report stays UTF-8; UTF-8 comes back as it was.
std::string utf8_text(std::string_view text) {
    // The LineWriter in compose_report passes each line through here, so names treated by
    // name_text come a second time; that changes nothing, as they are UTF-8 by then.
    return base::to_utf8(base::to_code_points(text));
}

// A file name or path: as utf8_text, and every character that ends a line (LF, CR, VT, FF,
// NEL, LS, PS) written as a visible escape, so that the name stays on its line.
std::string name_text(std::string_view name) {
    std::u32string text;
    for (const char32_t c : base::to_code_points(name)) {
        // Stays null for a character that is kept. The escapes are plain text: a line feed becomes
        // a backslash and an "n". A backslash already in the name is not doubled, which leaves
        // Windows paths readable but means that an escape cannot be told from the same characters
        // in a name.
        const char32_t* escape = nullptr;
        switch (c) {
            case U'\n':
                escape = U"\\n";
                break;
            case U'\r':
                escape = U"\\r";
                break;
            case U'\v':
                escape = U"\\v";
                break;
            case U'\f':
                escape = U"\\f";
                break;
            case U'\u0085':
                escape = U"\\u0085";
                break;
            case U'\u2028':
                escape = U"\\u2028";
                break;
            case U'\u2029':
                escape = U"\\u2029";
                break;
            default:
                break;
        }
        if (escape != nullptr) {
            text += escape;
        } else {
            text += c;
        }
    }
    return base::to_utf8(text);
}

using LineWriter = std::function<void(std::string_view)>;

std::string or_off(std::string_view value) {
    return value.empty() ? std::string("Off") : std::string(value);
}

std::string average_text(double seconds, std::size_t images) {
    // A batch stopped before its first image has nothing to divide by, hence the fixed text for
    // zero.
    return images == 0 ? "0.0 seconds" : format_duration(seconds / static_cast<double>(images));
}

void write_header(const LineWriter& line, const LocalDateTime& created) {
    line("Quorvel Conversion Report");
    line("Version: " + std::string(settings::APP_VERSION));
    line("Created: " + date_text(created) + " " + base::zero_padded(created.hour, 2) + ":" +
         base::zero_padded(created.minute, 2) + ":" + base::zero_padded(created.second, 2));
    line("");
}

void write_watermark(const LineWriter& line, const engine::WatermarkOptions& watermark) {
    // An empty text means no watermark. Position and size still hold values then, so they are
    // shown as "Off" and not by their names.
    const bool watermark_on = !watermark.text.empty();
    line("Watermark text: " + or_off(watermark.text));
    line("Watermark position: " +
         std::string(watermark_on ? settings::name_of(watermark.position) : "Off"));
    line("Watermark size: " +
         std::string(watermark_on ? settings::name_of(watermark.size) : "Off"));
}

// How the goal's outputs are made, from their format to the keeping of originals.
void write_output_settings(const LineWriter& line, const engine::OutputSettings& output) {
    line("Output format: " + std::string(settings::name_of(output.output_format)));
    // The same number limits either the longest side or only the width, and the label is what
    // tells the reader which.
    line((output.size_mode == settings::SizeMode::LongestSide ? "Longest side: "
                                                              : "Maximum width: ") +
         std::to_string(output.max_width) + " px");
    line("Quality: " + std::to_string(output.quality));
    line("Target file size: " +
         (output.target_bytes ? format_file_size(*output.target_bytes) : "Off"));
}

void write_folder_and_naming(const LineWriter& line, const ConversionReport& f) {
    // Written only when it is on; the report has no "Off" line for it.
    if (f.keep_original_when_smaller) {
        line("Keep original when smaller: On");
    }
    // make_preferred changes the path in place, so it works on a copy. On Windows it turns slashes
    // into backslashes.
    line("Output folder: " +
         name_text(base::path_to_utf8(fs::path(f.output_folder).make_preferred())));
    // These sentences describe what OutputNames does: with a pattern it gives exact names, and its
    // settle makes the dated folder. A change to the naming there has to be followed here.
    if (f.name_pattern.empty()) {
        line("Output naming: adds _prepared to new files; with a prefix, files are numbered");
        line(
            "Duplicate handling: existing output files are not overwritten; new files get a "
            "number");
    } else {
        line("Output naming: names from the pattern, without _prepared");
        line(
            "Duplicate handling: existing output files are not overwritten; where a name is "
            "taken, the files go into a new dated folder");
    }
}

// The images processed, then those a stopped batch did not start.
void write_file_blocks(const LineWriter& line, const std::vector<ReportRow>& rows,
                       const std::vector<fs::path>& not_started) {
    line("Files");
    line("-----");
    if (rows.empty() && not_started.empty()) {
        line("No files were processed.");
    }
    // One count runs through both lists: after three processed images, the first one not started
    // is number 4.
    std::size_t number = 0;
    for (const ReportRow& row : rows) {
        line(std::to_string(++number) + ". " + name_text(row.input_name));
        line("   Status: " + row.status);
        line("   Input: " + name_text(row.input_path));
        // The exact text "OK" decides which lines follow; any other status is taken as a failure
        // and shows the error. The error does not go through name_text, so a message with line
        // breaks spreads over several lines.
        if (row.status == "OK") {
            line("   Output: " + name_text(row.output_path));
            line("   Size: " + format_file_size(row.before_size) + " -> " +
                 format_file_size(row.after_size) + (row.kept_original ? " (kept original)" : ""));
            if (row.listing_check) {
                line("   Listing check: " + engine::listing_check_text(*row.listing_check));
            }
        } else {
            line("   Error: " + row.error);
        }
        line("");
    }
    for (const fs::path& input : not_started) {
        line(std::to_string(++number) + ". " + name_text(base::path_to_utf8(input.filename())));
        line("   Status: NOT STARTED");
        line("   Input: " + name_text(base::path_to_utf8(input)));
        line("");
    }
}

// Fixed sentences that do not depend on the report's values, so any change to how outputs or
// reports are written must keep them true. For the report itself, create_report_file does so by
// refusing a name that exists.
void write_privacy(const LineWriter& line) {
    line("Privacy");
    line("-------");
    line("This report was created locally.");
    line("Photos were not uploaded.");
    line("Original files were not overwritten.");
    line("Existing output files were not overwritten.");
}

void write_one_goal(const LineWriter& line, const ConversionReport& f) {
    // Relies on a row for every processed image, failed ones included: four rows and six images
    // not started make ten selected.
    const std::size_t selected = f.report_rows.size() + f.not_started.size();
    line("Summary");
    line("-------");
    if (f.stopped) {
        line(stopped_sentence(f.report_rows.size(), selected));
    }
    line("Images selected: " + std::to_string(selected));
    line("Images converted: " + std::to_string(f.converted_count));
    line("Images failed: " + std::to_string(f.failed_count));
    if (f.stopped) {
        line("Images not started: " + std::to_string(f.not_started.size()));
    }
    line("Total before: " + format_file_size(f.total_before));
    line("Total after: " + format_file_size(f.total_after));
    line(format_size_change(f.total_before, f.total_after));
    line("Conversion time: " + format_duration(f.conversion_seconds));
    // Divides by the images processed, failed ones included, and not by those selected: 12 seconds
    // over four rows give 3 seconds each, however many were not started.
    line("Average per image: " + average_text(f.conversion_seconds, f.report_rows.size()));
    line("Original photos changed: No");
    line("");
    line("Settings");
    line("--------");
    line("Goal: " + std::string(f.preset_name));
    line("Goal description: " + std::string(f.preset_description));
    line("File name prefix: " + or_off(f.filename_prefix));
    if (!f.name_pattern.empty()) {
        line("Name pattern: " + f.name_pattern);
    }
    write_watermark(line, f.output.watermark);
    write_output_settings(line, f.output);
    write_folder_and_naming(line, f);
    line("");
    write_file_blocks(line, f.report_rows, f.not_started);
}

// A section for each goal, with its settings, its totals and its files.
void write_several_goals(const LineWriter& line, const ConversionReport& f) {
    // The first goal's rows stand for the images processed, which relies on every goal having a
    // row for each of them; adding up all goals' rows would count an image once per goal. `goals`
    // must not be empty here, which compose_report sees to.
    const std::size_t images = f.goals.front().report_rows.size();
    const std::size_t selected = images + f.not_started.size();
    line("Summary");
    line("-------");
    if (f.stopped) {
        line(stopped_sentence(images, selected));
    }
    line("Images selected: " + std::to_string(selected));
    line("Goals: " + std::to_string(f.goals.size()));
    // These two count images, while the sections below count outputs: an image that fails for one
    // of three goals is a failure here, yet converted in the other two sections.
    line("Images converted for every goal: " + std::to_string(f.converted_count));
    line("Images failed for any goal: " + std::to_string(f.failed_count));
    if (f.stopped) {
        line("Images not started: " + std::to_string(f.not_started.size()));
    }
    line("Conversion time: " + format_duration(f.conversion_seconds));
    line("Average per image: " + average_text(f.conversion_seconds, images));
    line("Original photos changed: No");
    line("");
    line("Settings");
    line("--------");
    line("File name prefix: " + or_off(f.filename_prefix));
    if (!f.name_pattern.empty()) {
        line("Name pattern: " + f.name_pattern);
    }
    // Written once for all goals, because make_conversion_job gives the further goals the job's
    // own watermark.
    write_watermark(line, f.output.watermark);
    write_folder_and_naming(line, f);
    line("");
    std::size_t number = 0;
    for (const GoalReport& goal : f.goals) {
        const std::string heading = "Goal " + std::to_string(++number) + ": " + goal.preset_name;
        line(heading);
        // The underline counts characters and not bytes: "Goal 1: Café" has 12 characters in 13
        // bytes and gets 12 dashes.
        line(std::string(base::to_code_points(heading).size(), '-'));
        line("Goal description: " + goal.preset_description);
        write_output_settings(line, goal.output);
        line("Output folder: " +
             name_text(base::path_to_utf8(fs::path(goal.output_folder).make_preferred())));
        line("Images converted: " + std::to_string(goal.converted_count));
        line("Images failed: " + std::to_string(goal.failed_count));
        line("Total before: " + format_file_size(goal.total_before));
        line("Total after: " + format_file_size(goal.total_after));
        line(format_size_change(goal.total_before, goal.total_after));
        line("");
        // The images not started are the same for every goal, so they are listed again in each
        // section, numbered after that goal's rows.
        write_file_blocks(line, goal.report_rows, f.not_started);
    }
}

std::string compose_report(const ConversionReport& f, const LocalDateTime& created) {
    std::string text;
    // Holds a reference to `text`, so it must not outlive this function; the writers only call it.
    // Lines end in a bare LF here, and with_line_ends replaces it for the platform once the text
    // is complete.
    const LineWriter line = [&text](std::string_view content) {
        text += utf8_text(content);
        text += '\n';
    };
    write_header(line, created);
    if (f.goals.empty()) {
        write_one_goal(line, f);
    } else {
        write_several_goals(line, f);
    }
    write_privacy(line);
    return text;
}

// Being noreturn lets write_conversion_report end in a call to it without returning a path.
[[noreturn]] void throw_system_error(int error_number, const fs::path& path) {
    throw std::system_error(error_number, std::generic_category(), base::path_to_utf8(path));
}

// Creates the file exclusively; false when the name is taken. (The C library's "x" mode of
// fopen is not there on every system: Windows' older runtime ignores it and would replace.)
bool create_report_file(const fs::path& path, const std::string& content) {
    // Cleared first, so that an old EEXIST cannot pass for a taken name when opening fails without
    // setting errno; such a failure is reported as EIO.
    errno = 0;
    // O_EXCL together with O_CREAT checks for the name and takes it in one step, so two batches
    // cannot both get it.
    base::FileDescriptor file = base::open_file(path, O_WRONLY | O_CREAT | O_EXCL);
    if (!file.is_open()) {
        if (errno == EEXIST) {
            return false;
        }
        throw_system_error(errno ? errno : EIO, path);
    }
    std::error_code error = base::write_all(
        file, {reinterpret_cast<const unsigned char*>(content.data()), content.size()});
    // The file is closed whether or not the write succeeded, since some write errors show up only
    // then. An error from the write itself comes first and is not replaced.
    if (const std::error_code closed = file.close(); !error) {
        error = closed;
    }
    if (error) {
        // A report cut short is removed, and the name is free again. If the removal fails as well,
        // that is ignored so that the first error is the one thrown.
        std::error_code ignored;
        fs::remove(path, ignored);
        throw_system_error(error.value(), path);
    }
    return true;
}

}  // namespace

LocalDateTime current_local_time() {
    const std::time_t now = std::time(nullptr);
    // Both variants fill this local struct and not the shared one of std::localtime, so threads do
    // not disturb each other. Their arguments come in opposite order.
    std::tm parts{};
#if defined(_WIN32)
    localtime_s(&parts, &now);
#else
    localtime_r(&now, &parts);
#endif
    // The C library counts years from 1900 and months from 0: March 2025 arrives as 125 and 2.
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
            parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

// Hyphens in the time, where the report's "Created" line has colons, because Windows allows no
// colon in file names.
std::string report_file_name(const LocalDateTime& t) {
    return std::string(REPORT_NAME_PREFIX) + date_text(t) + "_" + base::zero_padded(t.hour, 2) +
           "-" + base::zero_padded(t.minute, 2) + "-" + base::zero_padded(t.second, 2) +
           std::string(REPORT_NAME_SUFFIX);
}

// Copies only what the job knows beforehand; rows, counts, totals and times are left to the
// caller. The job's further goals are not carried over either, so a batch with several needs
// `goals` filled in, or the report takes the layout for one goal.
ConversionReport report_of_job(const ConversionJob& job) {
    ConversionReport report;
    report.output_folder = job.output_folder;
    report.preset_name = job.preset_name;
    report.preset_description = job.preset_description;
    report.filename_prefix = job.filename_prefix;
    report.output = job.output;
    report.name_pattern = job.name_pattern;
    report.keep_original_when_smaller = job.keep_original_when_smaller;
    return report;
}

fs::path write_conversion_report(const ConversionReport& report, base::OsKind os,
                                 const LocalTimeSource& local_time) {
    const fs::path& output_folder = report.output_folder;
    const std::string name = report_file_name(local_time());
    const std::string content = with_line_ends(compose_report(report, local_time()), os);

    // A view into `name`, which must stay unchanged while the loop runs. Cutting off the suffix
    // lets the number go in front of it, so the second candidate ends in "_2" and then the suffix.
    const std::string_view stem =
        std::string_view(name).substr(0, name.size() - REPORT_NAME_SUFFIX.size());
    // Two batches finishing in the same second get the same name; later ones are numbered.
    for (int number = 1; number <= 10000; ++number) {
        const std::string candidate = number == 1
                                          ? name
                                          : std::string(stem) + "_" + std::to_string(number) +
                                                std::string(REPORT_NAME_SUFFIX);
        fs::path path = output_folder / base::path_from_utf8(candidate);
        // Only a taken name leads to another round; any other failure is thrown from inside the
        // call and ends the search at once.
        if (create_report_file(path, content)) {
            return path;
        }
    }
    // Reached only when all 10000 candidates were taken; the error names the first of them.
    throw_system_error(EEXIST, output_folder / base::path_from_utf8(name));
}

}  // namespace quorvel::batch
