#include "engine/jpeg_check.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs stdio.h before it, and jerror.h needs jpeglib.h.
#include <jpeglib.h>

#include <jerror.h>

namespace quorvel::engine {

namespace {

constexpr const char* DAMAGED_MESSAGE = "The JPEG file is damaged or truncated.";

// libvips gives up on a picture after this many warnings; so does the check.
constexpr long MOST_WARNINGS = 100;

// Plain data only: libjpeg leaves through longjmp, which skips destructors.
struct Checker {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to us
    std::jmp_buf leave;
    bool damaged;
    char message[JMSG_LENGTH_MAX];
};

bool is_restart_marker(int marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

// True when the warning just raised means that part of the picture is lost for good.
bool warning_loses_picture(j_decompress_ptr info) {
    // Damage in the last row of blocks of a scan leaves the picture whole but for that row.
    const bool rows_follow = info->input_iMCU_row + 1 < info->total_iMCU_rows;
    switch (info->err->msg_code) {
        case JWRN_JPEG_EOF:
            return true;
        case JWRN_HIT_MARKER:
            // A restart marker ends only one interval; decoding resumes after it.
            return rows_follow && !is_restart_marker(info->unread_marker);
        case JWRN_MUST_RESYNC:
            // Another restart marker than the expected one: the decoder catches up there.
            return rows_follow && !is_restart_marker(info->err->msg_parm.i[0]);
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
            // Without restart markers the decoder never gets back in step.
            return rows_follow && info->restart_interval == 0;
        default:
            return false;
    }
}

void on_error(j_common_ptr info) {
    Checker* checker = reinterpret_cast<Checker*>(info->err);
    (*info->err->format_message)(info, checker->message);
    std::longjmp(checker->leave, 1);
}

void on_message(j_common_ptr info, int level) {
    if (level >= 0) {
        return;  // trace output
    }
    Checker* checker = reinterpret_cast<Checker*>(info->err);
    const long warnings = ++info->err->num_warnings;
    if (warning_loses_picture(reinterpret_cast<j_decompress_ptr>(info)) ||
        warnings >= MOST_WARNINGS) {
        checker->damaged = true;
        std::longjmp(checker->leave, 1);
    }
}

// Returns false with checker.message or checker.damaged set when the stream fails.
bool read_stream(j_decompress_ptr info, Checker& checker, const unsigned char* data,
                 std::size_t size, std::vector<unsigned char>& row) {
    if (setjmp(checker.leave) != 0) {
        return false;
    }
    jpeg_create_decompress(info);
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    // Scaling and colour conversion do not change what is read from the stream, only how
    // much work the output takes; the identity conversion is valid for every colour space.
    info->scale_num = 1;
    info->scale_denom = 8;
    info->out_color_space = info->jpeg_color_space;
    info->dct_method = JDCT_IFAST;
    info->do_fancy_upsampling = FALSE;
    info->do_block_smoothing = FALSE;
    jpeg_start_decompress(info);
    // A file of several scans (progressive ones) has been read completely by now.
    if (!jpeg_has_multiple_scans(info)) {
        row.resize(static_cast<std::size_t>(info->output_width) *
                   static_cast<std::size_t>(info->output_components));
        JSAMPROW rows[1] = {row.data()};
        while (info->output_scanline < info->output_height) {
            jpeg_read_scanlines(info, rows, 1);
        }
    }
    // Like libvips, the tail after the image data is not read: what lies there costs no pixel.
    return true;
}

}  // namespace

std::optional<std::string> find_jpeg_damage(std::span<const unsigned char> content) {
    jpeg_decompress_struct info{};
    Checker checker{};
    info.err = jpeg_std_error(&checker.manager);
    checker.manager.error_exit = on_error;
    checker.manager.emit_message = on_message;
    std::vector<unsigned char> row;
    const bool whole = read_stream(&info, checker, content.data(), content.size(), row);
    jpeg_destroy_decompress(&info);
    if (whole) {
        return std::nullopt;
    }
    if (checker.damaged || checker.message[0] == '\0') {
        return std::string(DAMAGED_MESSAGE);
    }
    return std::string(checker.message);
}

}  // namespace quorvel::engine
