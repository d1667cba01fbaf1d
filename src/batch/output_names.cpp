/*
 * Works out the folder and file name of every output, per image and goal. The constructor lays out
 * one folder per goal and, for a name pattern, one set of tokens per image; the goal's own token
 * is filled in only when a name is expanded. settle may replace folders, so it has to run before
 * conversion_args hands them out. name_pattern_refusal checks a job beforehand with an OutputNames
 * of its own.
 */
#include "batch/output_names.h"

#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "base/numbers.h"
#include "base/text.h"

namespace quorvel::batch {

namespace fs = std::filesystem;

namespace {

// The name of the folder that holds the input, also for an input given by its name alone.
std::string folder_name_of(const fs::path& input) {
    // "photo.jpg" has no parent path, so it is resolved against the current directory to find a
    // folder name. If that fails, or the input lies in the root, the name is empty.
    fs::path folder = input.parent_path();
    if (folder.filename().empty()) {
        std::error_code error;
        folder = fs::absolute(input, error).parent_path();
    }
    return base::path_to_utf8(folder.filename());
}

// symlink_status does not follow links, so a link whose target is gone still counts as taken. A
// path whose status cannot be read counts as free.
bool is_taken(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Hyphens stand between the time's parts because Windows allows no colon in file names.
std::string stamp_of(const LocalDateTime& t) {
    return base::zero_padded(t.year, 4) + "-" + base::zero_padded(t.month, 2) + "-" +
           base::zero_padded(t.day, 2) + "_" + base::zero_padded(t.hour, 2) + "-" +
           base::zero_padded(t.minute, 2) + "-" + base::zero_padded(t.second, 2);
}

}  // namespace

OutputNames::OutputNames(const ConversionJob& job) : job_(job), goals_(goals_of(job)) {
    for (const GoalSettings& goal : goals_) {
        folders_.push_back(goals_.size() == 1
                               ? job.output_folder
                               : job.output_folder / base::path_from_utf8(engine::goal_folder_name(
                                                         goal.preset_name)));
    }
    // tokens_ stays empty without a pattern, so the methods below test for one before they use it.
    if (job.name_pattern.empty()) {
        return;
    }
    // The variants count the photos of each folder in list order.
    std::map<fs::path, std::size_t> photos_of_folder;
    tokens_.reserve(job.selected_files.size());
    for (std::size_t i = 0; i < job.selected_files.size(); ++i) {
        const fs::path& input = job.selected_files[i];
        // The normalized parent is the key, so "a/../b" and "b" share one count. For inputs a/1,
        // b/2, a/3 the places are 0, 0, 1, while the numbers run 1, 2, 3 over the whole list.
        std::size_t& place = photos_of_folder[input.parent_path().lexically_normal()];
        tokens_.push_back({
            .name = engine::input_stem(input),
            .number = static_cast<long long>(i + 1),
            .goal = "",
            .folder = folder_name_of(input),
            .variant = engine::variant_for(place++),
        });
    }
}

std::string OutputNames::pattern_stem(std::size_t index, std::size_t goal) const {
    // Copied, so that filling in the goal leaves the image's shared tokens without one.
    engine::NameTokens tokens = tokens_[index - 1];
    tokens.goal = engine::goal_folder_name(goals_[goal].preset_name);
    return engine::expand_name_pattern(job_.name_pattern, tokens);
}

std::string OutputNames::pattern_name(std::size_t index, std::size_t goal) const {
    return pattern_stem(index, goal) +
           std::string(engine::extension_for_format(goals_[goal].output.output_format));
}

engine::ConversionArgs OutputNames::conversion_args(std::size_t index, std::size_t goal) const {
    // Starts from the values for the job's own goal, then replaces those that depend on the goal.
    // The qualified name is needed because this method hides the free function.
    engine::ConversionArgs args = batch::conversion_args(job_, index);
    args.output_folder = folders_[goal];
    args.output = goals_[goal].output;
    if (!job_.name_pattern.empty()) {
        args.output_stem = pattern_stem(index, goal);
        args.exact_name = true;
    }
    return args;
}

void OutputNames::settle(const LocalDateTime& start) {
    if (job_.name_pattern.empty()) {
        return;
    }
    for (std::size_t goal = 0; goal < goals_.size(); ++goal) {
        bool taken = false;
        // One taken name is enough: the search stops there, and all of this goal's outputs move to
        // the dated folder together.
        for (std::size_t index = 1; index <= tokens_.size() && !taken; ++index) {
            taken = is_taken(folders_[goal] / base::path_from_utf8(pattern_name(index, goal)));
        }
        if (!taken) {
            continue;
        }
        const std::string stamp = stamp_of(start);
        for (int number = 1; number <= 1000; ++number) {
            const fs::path dated =
                folders_[goal] /
                base::path_from_utf8(number == 1 ? stamp : stamp + "_" + std::to_string(number));
            // False without an error means that the directory existed already, so the next number
            // is tried; an error ends the search.
            std::error_code error;
            // Made at once, so that another batch started in the same second takes the next.
            if (fs::create_directory(dated, error)) {
                folders_[goal] = dated;
                break;
            }
            if (error || !is_taken(dated)) {
                break;
            }
        }
    }
}

std::optional<std::string> OutputNames::repeated_name() const {
    if (job_.name_pattern.empty()) {
        return std::nullopt;
    }
    // The folder is part of the key, so the same name from two goals is no repeat as long as their
    // folders differ.
    std::set<std::pair<fs::path, std::string>> given;
    for (std::size_t goal = 0; goal < goals_.size(); ++goal) {
        for (std::size_t index = 1; index <= tokens_.size(); ++index) {
            std::string name = pattern_name(index, goal);
            if (!given.emplace(folders_[goal], name).second) {
                return name;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> name_pattern_refusal(const ConversionJob& job) {
    if (job.name_pattern.empty()) {
        return std::nullopt;
    }
    // The pattern itself is checked first, so only one without a problem is expanded for the
    // search for repeats.
    if (std::optional<std::string> problem = engine::name_pattern_problem(job.name_pattern)) {
        return problem;
    }
    if (std::optional<std::string> name = OutputNames(job).repeated_name()) {
        return "The name pattern gives two photos the same name, “" + *name +
               "”. Add {name}, {n} or {variant} to tell them apart.";
    }
    return std::nullopt;
}

}  // namespace quorvel::batch
