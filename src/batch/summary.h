#pragma once

// The sentences that close a completed batch, shared by the window and the terminal program.

#include <cstddef>
#include <string>
#include <vector>

#include "batch/job.h"
#include "engine/watermark_options.h"

namespace quorvel::batch {

// "1 image saved successfully." or "{count} images saved successfully." (also for 0).
std::string conversion_count_sentence(std::size_t converted_count);

// The count sentence of a batch: for several goals "3 images saved successfully for 2 goals.",
// counting the images whose every output was written.
std::string conversion_count_sentence(const DoneEvent& done);

// For a batch of several goals, a line for each: "WebP Optimized: 3 saved. Before: 7.88 MB.
// After: 1.48 MB. Saved: 6.40 MB (81.2%)." (", 1 failed" after the count where any did);
// nothing for one goal.
std::vector<std::string> goal_outcome_lines(const DoneEvent& done);

// "Watermark applied: Bottom right, Normal", for a batch with a watermark.
std::string watermark_applied_text(const engine::WatermarkOptions& watermark);

// The status line after a batch: "Done. 3 images saved successfully. Saved: 6.40 MB (81.2%).
// Time: 12.4 seconds. Report saved." with the watermark and failure parts when they apply;
// for several goals without the size change, which each goal's line tells.
std::string conversion_status_text(const DoneEvent& done);

// The one-paragraph account that opens the warning box of a batch with failed images.
std::string conversion_result_paragraph(const DoneEvent& done);

// What the summary tells of the listing checks of a batch of a goal that frames, or nothing:
// "Listing check: 2 of 3 images pass every check." and then, for each image that does not
// (up to `listed`), "{input_name}: " and the checks it failed.
std::vector<std::string> listing_check_lines(const DoneEvent& done, std::size_t listed = 5);

// For a batch stopped on request: "Stopped after 12 of 80 images." (`processed` counts the
// images converted and the images failed).
std::string stopped_sentence(std::size_t processed, std::size_t total);

// "68 images were not converted." or "1 image was not converted."
std::string not_converted_sentence(std::size_t count);

// The status line after a batch stopped on request: the stopped sentence, then what the status
// line says of a completed batch after its "Done.".
std::string conversion_stopped_status_text(const DoneEvent& done, std::size_t total);

}  // namespace quorvel::batch
