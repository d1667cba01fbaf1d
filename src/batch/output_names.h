#pragma once

// Where each goal's outputs of a batch go and what they are called.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/job.h"
#include "batch/report.h"
#include "engine/naming.h"
#include "engine/pipeline.h"

namespace quorvel::batch {

class OutputNames {
  public:
    // Keeps a reference to the job, which must outlive it.
    explicit OutputNames(const ConversionJob& job);

    // The folder of a goal's outputs (0 is the job's own goal): the output folder for a batch of
    // one goal, else the output folder's subfolder named after the goal; with a name pattern
    // whose names were taken there, the dated folder that `settle` made in it.
    const std::filesystem::path& folder(std::size_t goal) const { return folders_[goal]; }

    // What the conversion of the image at the 1-based `index` for the goal is given: the goal's
    // values and folder, and the stem of its "_prepared" name or, with a name pattern, the
    // whole name's stem.
    engine::ConversionArgs conversion_args(std::size_t index, std::size_t goal) const;

    // With a name pattern, for each goal of which a name is taken in its folder already: a new
    // folder in it named after the batch's start ("2025-03-07_14-05-09", numbered when that is
    // taken as well), made now, into which that goal's outputs go instead, under the very names
    // the pattern gives. A folder that cannot be made leaves the goal's folder as it was.
    void settle(const LocalDateTime& start);

    // A file name that the pattern gives two outputs in one folder, which the batch would have
    // to number or overwrite; none without a pattern.
    std::optional<std::string> repeated_name() const;

  private:
    std::string pattern_stem(std::size_t index, std::size_t goal) const;
    std::string pattern_name(std::size_t index, std::size_t goal) const;

    const ConversionJob& job_;
    std::vector<GoalSettings> goals_;
    std::vector<engine::NameTokens> tokens_;  // of each image, without the goal
    std::vector<std::filesystem::path> folders_;
};

// The message that refuses a batch whose name pattern would give two outputs one name; none
// for a batch that may start.
std::optional<std::string> name_pattern_refusal(const ConversionJob& job);

}  // namespace quorvel::batch
