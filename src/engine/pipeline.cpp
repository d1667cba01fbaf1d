#include "engine/pipeline.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/numbers.h"
#include "base/text.h"
#include "engine/decode.h"
#include "engine/encoders.h"
#include "engine/image.h"
#include "engine/naming.h"
#include "engine/orientation.h"
#include "engine/picture_memory.h"
#include "engine/square.h"
#include "engine/target_size.h"
#include "engine/watermark.h"

namespace quorvel::engine {

namespace fs = std::filesystem;

namespace {

struct Size {
    int width;
    int height;
};

// The width limit: only the width is limited, and a picture is never enlarged.
Size fit_width(int width, int height, int max_width) {
    if (width <= max_width) {
        return {width, height};
    }
    const double ratio = static_cast<double>(max_width) / width;
    return {max_width, static_cast<int>(std::max(1LL, base::round_half_even(height * ratio)))};
}

// The longest-side limit: the longer side is limited, a picture is never enlarged, and the
// other side follows by the same rounding as the width limit's height.
Size fit_longest_side(int width, int height, int longest) {
    if (width >= height) {
        return fit_width(width, height, longest);
    }
    if (height <= longest) {
        return {width, height};
    }
    const double ratio = static_cast<double>(longest) / height;
    return {static_cast<int>(std::max(1LL, base::round_half_even(width * ratio))), longest};
}

// The size the picture takes on the square canvas without enlarging.
Size fit_square(int width, int height, int side) {
    const SquareFit fit = square_fit_size(width, height, side, false);
    return {fit.width, fit.height};
}

// The picture of a goal that frames. Framing finds the product where it stands upright,
// so the picture is turned first.
FramedPicture framed_picture(DecodedImage& decoded, const ConversionArgs& args) {
    const vips::VImage picture =
        turned_upright(std::exchange(decoded.image, vips::VImage()), decoded.orientation);
    const FramingRule rule{
        .side = args.output.max_width,
        .fill_percent = args.output.framing->fill_percent,
        .max_scale = static_cast<double>(decoded.upright_width) / picture.width(),
    };
    FramedPicture framed = frame_product(picture, rule);
    if (args.available_threads) {
        // As in sized_picture: a photo padded as it is still refers to the decoded picture.
        framed.image = copy_to_memory(framed.image);
    }
    return framed;
}

// The picture within the width limit, or on the square canvas.
vips::VImage sized_picture(DecodedImage& decoded, const ConversionArgs& args, Size size) {
    const OutputSettings& output = args.output;
    // Handed over to the resize, which lets it go as soon as it can.
    vips::VImage picture = std::exchange(decoded.image, vips::VImage());
    // An alpha band that is opaque all over (photos saved as RGBA) changes no pixel: the
    // colour is resized alone, in 8 bits rather than premultiplied floating point, and
    // outputs that keep the picture's mode get the opaque band back.
    const bool opaque_alpha = alpha_is_opaque(picture);
    if (opaque_alpha) {
        picture = without_alpha(picture);
    } else if (output.output_format == settings::OutputFormat::Jpg && !output.square_mode &&
               picture.has_alpha()) {
        picture = on_white(picture);
    }
    vips::VImage image = to_web_colour(resize_upright(
        std::exchange(picture, vips::VImage()), decoded.orientation, size.width, size.height));
    if (opaque_alpha && output.output_format != settings::OutputFormat::Jpg) {
        image = image.bandjoin_const({255});
    }
    if (args.available_threads) {
        // Converted beside other pictures: the resized picture is computed now, so that the
        // decoded one, many times larger, is given back before the watermark and the encoder
        // take their time. Alone, the encoder rather compresses while libvips' threads resize.
        image = copy_to_memory(image);
    }
    if (output.square_mode) {
        image = create_square_image(image, output.max_width, false);
    }
    return image;
}

// The size of the picture within its goal's size rule or on its square canvas.
Size fitted_size(int width, int height, const OutputSettings& output) {
    if (output.square_mode) {
        return fit_square(width, height, output.max_width);
    }
    if (output.size_mode == settings::SizeMode::LongestSide) {
        return fit_longest_side(width, height, output.max_width);
    }
    return fit_width(width, height, output.max_width);
}

}  // namespace

Encoding render_output(const ConversionArgs& args) {
    return render_output_with_facts(args).encoding;
}

RenderedOutput render_output_with_facts(const ConversionArgs& args) {
    return render_from_decoded(decode_for_goals(std::span(&args, 1)), args);
}

FitBox decode_box(const OutputSettings& output) {
    if (output.framing) {
        return {};
    }
    if (output.square_mode || output.size_mode == settings::SizeMode::LongestSide) {
        return {output.max_width, output.max_width};
    }
    return {output.max_width, 0};
}

DecodedImage decode_for_goals(std::span<const ConversionArgs> goals) {
    const ConversionArgs& first = goals.front();
    DecodeOptions decode_options;
    const FitBox box = decode_box(first.output);
    decode_options.box_width = box.width;
    decode_options.box_height = box.height;
    for (const ConversionArgs& goal : goals.subspan(1)) {
        decode_options.further_boxes.push_back(decode_box(goal.output));
    }
    if (first.decoding_threads) {
        decode_options.decoding_threads = first.decoding_threads();
    }
    decode_options.turn_later = true;
    if (first.available_threads) {
        decode_options.threads = first.available_threads();
    }
    return load_upright_image(first.input_path, decode_options);
}

RenderedOutput render_from_decoded(DecodedImage decoded, const ConversionArgs& args) {
    const OutputSettings& output = args.output;
    // Sizes follow from the whole upright picture, whatever the decoder scaled on load.
    const Size size = fitted_size(decoded.upright_width, decoded.upright_height, output);
    // The one place where a failure of libvips after decoding becomes the image's message:
    // resizing, the square canvas, the watermark and every encoding run inside it.
    return with_vips_failure_message([&]() -> RenderedOutput {
        RenderedOutput rendered;
        vips::VImage image;
        if (output.framing) {
            FramedPicture framed = framed_picture(decoded, args);
            image = std::move(framed.image);
            rendered.framing = framed.facts;
        } else {
            image = sized_picture(decoded, args, size);
        }

        image = apply_text_watermark(image, output.watermark);

        rendered.encoding =
            output.target_bytes
                ? encode_to_target_size(image, output.output_format, output.quality,
                                        *output.target_bytes, args.available_threads)
                : encode_image_bytes(image, output.output_format, output.quality);
        return rendered;
    });
}

fs::path write_output(const ConversionArgs& args, const Encoding& encoding) {
    const std::string_view extension = extension_for_format(args.output.output_format);
    if (args.exact_name) {
        return write_new_file(
            args.output_folder / base::path_from_utf8(args.output_stem + std::string(extension)),
            encoding);
    }
    const auto free_name = [&] {
        return create_unique_output_path(args.output_folder, args.output_stem, extension);
    };
    return write_new_file(free_name(), encoding, free_name);
}

fs::path convert_single_image(const ConversionArgs& args) {
    return write_output(args, render_output(args));
}

}  // namespace quorvel::engine
