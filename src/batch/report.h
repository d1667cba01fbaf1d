#pragma once

// The plain-text conversion report that every completed batch leaves in its output folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"
#include "batch/job.h"
#include "engine/listing_check.h"
#include "engine/output_settings.h"
#include "settings/catalogue.h"

namespace quorvel::batch {

// The outcome of one input image; some fields travel along without being written.
struct ReportRow {
    std::string status;  // "OK" or "FAILED"
    std::string input_name;
    std::string output_name;  // empty for a failed image
    std::string input_path;
    std::string output_path;  // empty for a failed image
    std::int64_t before_size = 0;
    std::int64_t after_size = 0;
    double processing_seconds = 0.0;
    std::string error;  // empty for a converted image
    // For the outputs of the goals that frame the product: how the output meets the rules of
    // the goal's marketplaces for a listing's main photo.
    std::optional<engine::ListingCheck> listing_check = std::nullopt;
    // The output is the input itself without its metadata: its re-encoding was larger.
    bool kept_original = false;
};

// One goal's part of the report of a batch that makes several goals.
struct GoalReport {
    std::string preset_name;
    std::string preset_description;
    engine::OutputSettings output;
    std::filesystem::path output_folder;  // where the goal's outputs went
    std::vector<ReportRow> report_rows;   // one per image, in batch order
    std::int64_t total_before = 0;        // over the goal's converted images only
    std::int64_t total_after = 0;
    std::size_t converted_count = 0;
    std::size_t failed_count = 0;
};

struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

using LocalTimeSource = std::function<LocalDateTime()>;

// The local date and time of the running system, to the second.
LocalDateTime current_local_time();

// Every report's name begins and ends like this; the part between is free.
inline constexpr std::string_view REPORT_NAME_PREFIX = "Quorvel_Report_";
inline constexpr std::string_view REPORT_NAME_SUFFIX = ".txt";

// "Quorvel_Report_2025-03-07_14-05-09.txt"
std::string report_file_name(const LocalDateTime& time);

// Everything a report tells, in the order in which the batch knows it: the job's values as the
// batch was started, then the rows and totals of the images processed.
struct ConversionReport {
    std::filesystem::path output_folder;
    std::vector<ReportRow> report_rows;  // one per image, in batch order
    std::string preset_name;
    std::string preset_description;
    std::string filename_prefix;  // empty when off
    engine::OutputSettings output;
    std::int64_t total_before = 0;  // over the converted images only
    std::int64_t total_after = 0;
    std::size_t converted_count = 0;
    std::size_t failed_count = 0;
    double conversion_seconds = 0.0;  // without the writing of the report
    std::string name_pattern;         // empty when off
    bool keep_original_when_smaller = false;
    // With several goals, each goal's part (its settings, rows and totals), the job's own goal
    // first; the rows and totals above are then empty, and the counts count images: converted
    // when every goal's output of it was written, failed when any failed. Empty for one goal.
    std::vector<GoalReport> goals = {};
    // A batch stopped on request before its last image: the images it did not start, in
    // batch order. The report says it was stopped and lists them after the images processed.
    bool stopped = false;
    std::vector<std::filesystem::path> not_started;
};

// The job's part of its report; rows and totals are added as the images finish.
ConversionReport report_of_job(const ConversionJob& job);

// Writes the report as a new file (never over an existing one) and returns its path. The name
// comes from the local time; when a report of the same second is already there, the new one
// is numbered ("..._14-05-09_2.txt"). Throws std::system_error with the system's message when
// the file cannot be created or written; nothing is left behind then.
std::filesystem::path write_conversion_report(
    const ConversionReport& report, base::OsKind os = base::current_os(),
    const LocalTimeSource& local_time = current_local_time);

}  // namespace quorvel::batch
