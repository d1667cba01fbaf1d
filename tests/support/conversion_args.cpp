/*
 * Fills one engine::ConversionArgs: the constructor sets the defaults, then each setter overwrites
 * a single field and returns the same builder, so calls chain and the last call for a field wins.
 */
#include "support/conversion_args.h"

#include <utility>

namespace quorvel::testing {

ArgsBuilder::ArgsBuilder(const std::filesystem::path& input) {
    args_.input_path = input;
    args_.output.output_format = settings::OutputFormat::Jpg;
    args_.output.max_width = 1600;
    args_.output.quality = 90;
    // The stem loses the folder and the last extension only: "in/photo.raw.jpg" gives "photo.raw".
    args_.output_stem = input.stem().string();
}

ArgsBuilder& ArgsBuilder::into(const std::filesystem::path& folder) {
    args_.output_folder = folder;
    return *this;
}

ArgsBuilder& ArgsBuilder::format(settings::OutputFormat format) {
    args_.output.output_format = format;
    return *this;
}

ArgsBuilder& ArgsBuilder::max_width(int max_width) {
    args_.output.max_width = max_width;
    return *this;
}

ArgsBuilder& ArgsBuilder::square(bool square_mode) {
    args_.output.square_mode = square_mode;
    return *this;
}

ArgsBuilder& ArgsBuilder::stem(std::string stem) {
    args_.output_stem = std::move(stem);
    return *this;
}

}  // namespace quorvel::testing
