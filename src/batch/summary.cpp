/*
 * Turns a batch's DoneEvent into the sentences shown when it ends. Sizes and size changes arrive
 * as finished text without a closing full stop, so these functions add the punctuation and format
 * the counts, the times and the size limit themselves. Parts that may be absent return either an
 * empty string or a sentence with a leading space, which lets callers join them without
 * separators. The completed and the stopped status lines share one tail and differ only in how
 * they open.
 */
#include "batch/summary.h"

#include "base/text.h"
#include "batch/formatting.h"

namespace quorvel::batch {
namespace {

std::string watermark_part(const DoneEvent& done) {
    if (done.output.watermark.text.empty()) {
        return "";
    }
    std::string text = " ";
    text += watermark_applied_text(done.output.watermark);
    text += ".";
    return text;
}

// Counts images, not goals: the worker adds one entry per image, however many of its goals failed.
std::string failure_part(const DoneEvent& done) {
    if (done.failed_files.empty()) {
        return "";
    }
    std::string text = " ";
    text += std::to_string(done.failed_files.size());
    text += " image(s) failed.";
    return text;
}

}  // namespace

// Doesn't check that a watermark is set; watermark_part does so first and adds the full stop left
// off here.
std::string watermark_applied_text(const engine::WatermarkOptions& watermark) {
    std::string text = "Watermark applied: ";
    text += settings::name_of(watermark.position);
    text += ", ";
    text += settings::name_of(watermark.size);
    return text;
}

// The result must end in a single full stop, because the DoneEvent overload removes the last
// character to extend the sentence.
std::string conversion_count_sentence(std::size_t converted_count) {
    if (converted_count == 1) {
        return "1 image saved successfully.";
    }
    return std::to_string(converted_count) + " images saved successfully.";
}

namespace {

// The status line of a finished batch after its first sentence.
std::string outcome_status_text(const DoneEvent& done) {
    const std::string size_change = done.goals.empty() ? " " + done.size_change_text + "." : "";
    return conversion_count_sentence(done) + size_change +
           " Time: " + format_duration(done.conversion_seconds) + ". Report saved." +
           watermark_part(done) + failure_part(done);
}

std::string images(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " image" : " images");
}

}  // namespace

std::string conversion_count_sentence(const DoneEvent& done) {
    std::string sentence = conversion_count_sentence(done.converted_count);
    if (!done.goals.empty()) {
        // Drops the full stop so that "3 images saved successfully." can go on as "3 images saved
        // successfully for 2 goals."
        sentence.pop_back();
        sentence += " for " + std::to_string(done.goals.size()) + " goals.";
    }
    return sentence;
}

std::vector<std::string> goal_outcome_lines(const DoneEvent& done) {
    std::vector<std::string> lines;
    for (const GoalOutcome& goal : done.goals) {
        std::string line =
            goal.preset_name + ": " + std::to_string(goal.converted_count) + " saved";
        if (goal.failed_count > 0) {
            line += ", " + std::to_string(goal.failed_count) + " failed";
        }
        // The worker adds to these totals only for images the goal converted, so a failed image
        // counts in neither size.
        line += ". Before: " + goal.before_text + ". After: " + goal.after_text + ". " +
                goal.size_change_text + ".";
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string conversion_status_text(const DoneEvent& done) {
    return "Done. " + outcome_status_text(done);
}

std::vector<std::string> listing_check_lines(const DoneEvent& done, std::size_t listed) {
    std::vector<std::string> lines;
    if (done.listing_checks.empty()) {
        return lines;
    }
    // Points into done.listing_checks, which outlives this function's use of it, so no check is
    // copied.
    std::vector<const CheckedImage*> failed;
    for (const CheckedImage& image : done.listing_checks) {
        if (!image.check.passed()) {
            failed.push_back(&image);
        }
    }
    const std::size_t total = done.listing_checks.size();
    const std::size_t passed = total - failed.size();
    // The noun follows the total and the verb the number passed: "1 of 3 images passes every
    // check."
    lines.push_back("Listing check: " + std::to_string(passed) + " of " + std::to_string(total) +
                    (total == 1 ? " image " : " images ") + (passed == 1 ? "passes" : "pass") +
                    " every check.");
    for (std::size_t i = 0; i < failed.size() && i < listed; ++i) {
        lines.push_back(failed[i]->input_name + ": " +
                        engine::listing_check_text(failed[i]->check, true));
    }
    // With 7 failures and a limit of 5, five are named and this line mentions the other 2; the
    // comparison also keeps the unsigned subtraction from wrapping.
    if (failed.size() > listed) {
        lines.push_back("The report lists the other " + std::to_string(failed.size() - listed) +
                        ".");
    }
    return lines;
}

std::string stopped_sentence(std::size_t processed, std::size_t total) {
    return "Stopped after " + std::to_string(processed) + " of " + images(total) + ".";
}

std::string not_converted_sentence(std::size_t count) {
    return images(count) + (count == 1 ? " was" : " were") + " not converted.";
}

// The worker counts each processed image as either converted or failed, so 10 converted and 2
// failed give "Stopped after 12 of 80 images."
std::string conversion_stopped_status_text(const DoneEvent& done, std::size_t total) {
    return stopped_sentence(done.converted_count + done.failed_files.size(), total) + " " +
           outcome_status_text(done);
}

std::string conversion_result_paragraph(const DoneEvent& done) {
    std::string sizes = " Before: " + done.before_text + ". After: " + done.after_text + ". " +
                        done.size_change_text + ".";
    // With several goals the overall figures count each photo's size once but the outputs of all
    // goals, so the goals' own lines replace them.
    if (!done.goals.empty()) {
        sizes.clear();
        for (const std::string& line : goal_outcome_lines(done)) {
            sizes += " " + line;
        }
    }
    std::string text = conversion_count_sentence(done) + sizes +
                       " Conversion time: " + format_duration(done.conversion_seconds) +
                       ". Original photos were not changed. Existing output files were not "
                       "overwritten. Report saved: " +
                       base::path_to_utf8(done.report_path.filename()) + "." + watermark_part(done);
    if (done.output.target_bytes) {
        text += " Maximum per image: " + format_file_size(*done.output.target_bytes) + ".";
    }
    return text + failure_part(done);
}

}  // namespace quorvel::batch
