#include "engine/jpeg_read.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

// jpeglib.h needs stdio.h before it.
#include <jpeglib.h>

#include "engine/jpeg_check.h"

namespace quorvel::engine {

// Plain data only: libjpeg leaves through longjmp, which skips destructors.
struct OneScanRead {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to us
    std::jmp_buf leave;
    jpeg_decompress_struct info;
    const unsigned char* data;
    std::size_t size;
    bool created;
    bool warned;
    bool ended_with_last_block;
    JDIMENSION width;  // libvips' size, which rounds the scaled size down where libjpeg rounds up
    JDIMENSION height;
    JDIMENSION next_row;
    JSAMPARRAY scratch;  // one row of libjpeg's width
};

namespace {

void on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<OneScanRead*>(info->err)->leave, 1);
}

void on_message(j_common_ptr info, int level) {
    if (level < 0) {
        reinterpret_cast<OneScanRead*>(info->err)->warned = true;
    }
}

void destroy_read(gpointer data) {
    auto* read = static_cast<OneScanRead*>(data);
    if (read->created) {
        jpeg_destroy_decompress(&read->info);
    }
    delete read;
}

// Reads the header and starts the decompression as libvips does; false when the picture is
// not one this reader takes, or libjpeg fails or warns.
bool start_reading(OneScanRead& read, int shrink) {
    if (setjmp(read.leave) != 0) {
        return false;
    }
    jpeg_create_decompress(&read.info);
    read.created = true;
    jpeg_mem_src(&read.info, read.data, static_cast<unsigned long>(read.size));
    if (jpeg_read_header(&read.info, TRUE) != JPEG_HEADER_OK || read.warned) {
        return false;
    }
    if (read.info.progressive_mode || read.info.arith_code || read.info.data_precision != 8 ||
        jpeg_has_multiple_scans(&read.info)) {
        return false;
    }
    switch (read.info.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_RGB:
        case JCS_YCbCr:
            break;
        default:
            return false;  // CMYK, YCCK: libvips inverts some of them
    }
    read.info.scale_num = 1;
    read.info.scale_denom = static_cast<unsigned int>(shrink);
    jpeg_start_decompress(&read.info);
    read.scratch = (*read.info.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&read.info), JPOOL_IMAGE,
        read.info.output_width * static_cast<JDIMENSION>(read.info.output_components), 1);
    return !read.warned;
}

bool read_scanlines(OneScanRead& read, VipsRegion* region, int top, int rows) {
    if (setjmp(read.leave) != 0) {
        return false;
    }
    const bool direct = read.width == read.info.output_width;
    const std::size_t line = VIPS_REGION_SIZEOF_LINE(region);
    for (int y = 0; y < rows; ++y) {
        VipsPel* to = VIPS_REGION_ADDR(region, 0, top + y);
        JSAMPROW row = direct ? to : read.scratch[0];
        if (jpeg_read_scanlines(&read.info, &row, 1) != 1) {
            return false;
        }
        if (!direct) {
            std::memcpy(to, row, line);
        }
        ++read.next_row;
    }
    if (read.next_row == read.height) {
        // The rows that libvips leaves out are still decoded: the data must be read to its end.
        while (read.info.output_scanline < read.info.output_height) {
            if (jpeg_read_scanlines(&read.info, read.scratch, 1) != 1) {
                return false;
            }
        }
        // Where libjpeg stands after the last block, as find_jpeg_damage judges it.
        read.ended_with_last_block =
            jpeg_data_ends_at({read.data, read.size}, read.size - read.info.src->bytes_in_buffer);
    }
    return !read.warned;
}

int read_rows(VipsRegion* region, void*, void* a, void*, gboolean*) {
    auto* read = static_cast<OneScanRead*>(a);
    const VipsRect& area = region->valid;
    if (area.left != 0 || area.width != region->im->Xsize ||
        static_cast<JDIMENSION>(area.top) != read->next_row) {
        vips_error("quorvel", "rows out of order");
        return -1;
    }
    if (!read_scanlines(*read, region, area.top, area.height)) {
        vips_error("quorvel", "damaged JPEG data");
        return -1;
    }
    return 0;
}

}  // namespace

std::optional<OneScanJpeg> OneScanJpeg::open(std::span<const unsigned char> content,
                                             const vips::VImage& header, int shrink) {
    auto* read = new OneScanRead{};
    read->data = content.data();
    read->size = content.size();
    read->info.err = jpeg_std_error(&read->manager);
    read->manager.error_exit = on_error;
    read->manager.emit_message = on_message;
    // The picture owns the decoder from here on.
    vips::VImage image(vips_image_new());
    g_object_set_data_full(G_OBJECT(image.get_image()), "quorvel-one-scan-read", read,
                           destroy_read);
    read->width = static_cast<JDIMENSION>(header.width());
    read->height = static_cast<JDIMENSION>(header.height());
    if (!start_reading(*read, shrink) || read->width > read->info.output_width ||
        read->height > read->info.output_height || read->info.output_components != header.bands() ||
        header.format() != VIPS_FORMAT_UCHAR) {
        return std::nullopt;
    }
    if (vips_image_pipelinev(image.get_image(), VIPS_DEMAND_STYLE_FATSTRIP, header.get_image(),
                             nullptr) != 0 ||
        vips_image_generate(image.get_image(), nullptr, read_rows, nullptr, read, nullptr) != 0) {
        return std::nullopt;
    }
    return OneScanJpeg(std::move(image), read);
}

bool OneScanJpeg::read_whole() const {
    return read_->next_row == read_->height && !read_->warned && read_->ended_with_last_block;
}

}  // namespace quorvel::engine
