#include "engine/jpeg_check.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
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
    bool scans_started;  // the header has been read; what follows is image data
    bool ended_early;    // the file ended without an end-of-image marker
    bool damaged;
    bool scan_went_on;  // entropy-coded data follows the last block of a one-scan picture
    char message[JMSG_LENGTH_MAX];
};

// What the data of a picture of one Huffman-coded scan holds beyond its last block, read the
// way libjpeg reads it, bit by bit: libjpeg reads ahead of the block it is at, so only a walk
// of our own knows where the last block ended.
class ScanWalker {
  public:
    ScanWalker(const unsigned char* data, std::size_t size, std::size_t start)
        : data_(data), size_(size), at_(start) {}

    // Bits consumed so far, counted from the start of the data.
    std::size_t bit_position() const { return at_ * 8 - static_cast<std::size_t>(left_); }
    bool at_marker() const { return marker_; }
    std::size_t marker_at() const { return at_; }  // once at_marker()

    int bit() {
        if (left_ == 0) {
            if (!fill()) {
                return 0;  // past the data: zeros, as libjpeg feeds them
            }
        }
        --left_;
        return (byte_ >> left_) & 1;
    }
    int bits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            value = (value << 1) | bit();
        }
        return value;
    }
    // A Huffman symbol, or -1 for a code the table lacks.
    int symbol(const JHUFF_TBL& table) {
        int code = 0;
        int first = 0;  // the first code of the current length
        int index = 0;  // of the first symbol of that length
        for (int length = 1; length <= 16; ++length) {
            code = (code << 1) | bit();
            const int count = table.bits[length];
            if (code - first < count) {
                return table.huffval[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
        }
        return -1;
    }

    // A restart marker, at the next byte: the data before it ends there, padding and all.
    bool restart() {
        left_ = 0;
        if (at_ + 1 < size_ && data_[at_] == 0xFF && data_[at_ + 1] >= 0xD0 &&
            data_[at_ + 1] <= 0xD7) {
            at_ += 2;
            marker_ = false;
            return true;
        }
        return false;
    }

  private:
    bool fill() {
        if (marker_ || at_ >= size_) {
            marker_ = true;
            return false;
        }
        if (data_[at_] == 0xFF) {
            if (at_ + 1 < size_ && data_[at_ + 1] == 0x00) {
                byte_ = 0xFF;
                at_ += 2;
                left_ = 8;
                return true;
            }
            marker_ = true;
            return false;
        }
        byte_ = data_[at_++];
        left_ = 8;
        return true;
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_;
    int byte_ = 0;
    int left_ = 0;
    bool marker_ = false;
};

// One block's codes; false for a code its table lacks.
bool walk_block(ScanWalker& walker, const JHUFF_TBL& dc, const JHUFF_TBL& ac) {
    const int size = walker.symbol(dc);
    if (size < 0) {
        return false;
    }
    walker.bits(size & 15);
    for (int k = 1; k < DCTSIZE2;) {
        const int code = walker.symbol(ac);
        if (code < 0) {
            return false;
        }
        const int run = code >> 4;
        const int bits = code & 15;
        if (bits == 0 && run != 15) {
            break;  // the end of the block
        }
        walker.bits(bits);
        k += run + 1;
    }
    return true;
}

// The block schedule of the scan: for each block of an MCU, its tables.
struct Schedule {
    std::vector<const JHUFF_TBL*> dc;
    std::vector<const JHUFF_TBL*> ac;
    std::size_t mcus = 0;
};

std::optional<Schedule> schedule_of(j_decompress_ptr info) {
    Schedule schedule;
    if (info->comps_in_scan == 1) {
        const jpeg_component_info* component = info->cur_comp_info[0];
        schedule.dc.push_back(info->dc_huff_tbl_ptrs[component->dc_tbl_no]);
        schedule.ac.push_back(info->ac_huff_tbl_ptrs[component->ac_tbl_no]);
        schedule.mcus =
            static_cast<std::size_t>(component->width_in_blocks) * component->height_in_blocks;
    } else {
        for (int block = 0; block < info->blocks_in_MCU; ++block) {
            const jpeg_component_info* component = info->cur_comp_info[info->MCU_membership[block]];
            schedule.dc.push_back(info->dc_huff_tbl_ptrs[component->dc_tbl_no]);
            schedule.ac.push_back(info->ac_huff_tbl_ptrs[component->ac_tbl_no]);
        }
        schedule.mcus = static_cast<std::size_t>(info->MCUs_per_row) * info->MCU_rows_in_scan;
    }
    for (std::size_t i = 0; i < schedule.dc.size(); ++i) {
        if (schedule.dc[i] == nullptr || schedule.ac[i] == nullptr) {
            return std::nullopt;
        }
    }
    return schedule;
}

// The bits from where the walker stands to the end of its byte are an encoder's padding: all
// ones, or for some encoders all zeros.
bool padded(ScanWalker& walker) {
    int ones = 0;
    int zeros = 0;
    while (walker.bit_position() % 8 != 0) {
        (walker.bit() != 0 ? ones : zeros) += 1;
    }
    return ones == 0 || zeros == 0;
}

// True when the bytes from `tail` to the next marker read as whole blocks of the schedule,
// from its block `first` on, ending with an encoder's padding right before the marker.
bool ends_as_blocks(const Schedule& schedule, std::size_t first, const unsigned char* data,
                    std::size_t size, std::size_t start_bit) {
    const std::size_t tail = start_bit / 8;
    ScanWalker onward(data, size, tail);
    onward.bits(static_cast<int>(start_bit % 8));
    for (std::size_t block = first;; block = (block + 1) % schedule.dc.size()) {
        const std::size_t before = onward.bit_position();
        if (!walk_block(onward, *schedule.dc[block], *schedule.ac[block])) {
            return false;
        }
        if (onward.at_marker()) {
            // The marker came inside this block: the data ended with the block before, when
            // nothing but padding ones lay between it and the marker.
            ScanWalker check(data, size, tail);
            check.bits(static_cast<int>(start_bit % 8));
            while (check.bit_position() < before) {
                check.bit();
            }
            return before > start_bit && padded(check) &&
                   check.bit_position() / 8 == onward.marker_at();
        }
    }
}

// True when a marker (or the end of the data) stands at `at`, fill bytes aside.
bool at_marker(const unsigned char* data, std::size_t size, std::size_t at) {
    while (at + 1 < size && data[at] == 0xFF && data[at + 1] == 0xFF) {
        ++at;
    }
    return at >= size || (at + 1 < size && data[at] == 0xFF && data[at + 1] != 0x00);
}

// True when the bytes from `at` up to the next marker hold a stuffed zero after 0xFF or a
// restart marker, which only scan data holds.
bool holds_scan_markers(const unsigned char* data, std::size_t size, std::size_t at) {
    for (; at + 1 < size; ++at) {
        if (data[at] == 0xFF) {
            const unsigned char next = data[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                return true;
            }
            if (next != 0xFF) {
                return false;  // a marker: the tail ends here
            }
        }
    }
    return false;
}

// True when what follows the last block of a one-scan Huffman picture, up to the next marker,
// is the rest of the scan's data rather than bytes after a clean end. A decoder that lost step
// inside the data finishes the last block before the data does, and the rest of the data, up
// to the marker, is the scan's: it holds a stuffed byte or a restart marker (which only scan
// data holds), or it reads on as whole blocks of the scan to an encoder's padding right before
// the marker. Junk after a clean end does neither.
bool scan_data_follows(j_decompress_ptr info, const unsigned char* data, std::size_t size,
                       std::size_t scan_start) {
    if (info->arith_code) {
        return false;  // no decoder reads past the end of arithmetic-coded data
    }
    const std::optional<Schedule> schedule = schedule_of(info);
    if (!schedule) {
        return false;
    }
    ScanWalker walker(data, size, scan_start);
    const std::size_t interval = info->restart_interval;
    for (std::size_t mcu = 0; mcu < schedule->mcus; ++mcu) {
        if (interval != 0 && mcu != 0 && mcu % interval == 0 && !walker.restart()) {
            return false;  // libjpeg has warned already
        }
        for (std::size_t block = 0; block < schedule->dc.size(); ++block) {
            if (!walk_block(walker, *schedule->dc[block], *schedule->ac[block])) {
                return false;  // libjpeg has warned already
            }
        }
    }
    if (walker.at_marker()) {
        return false;  // the data ended with the last block or before it (judged by libjpeg)
    }
    const std::size_t last_block_end = walker.bit_position();
    // Encoders fill the last byte with ones, some with zeros.
    if (holds_scan_markers(data, size, (last_block_end + 7) / 8)) {
        return true;
    }
    // Read on from the very bit where the last block ended, as further blocks to the marker,
    // from each block of the MCU: the decoder that lost step may stand at any of them against
    // the data.
    for (std::size_t first = 0; first < schedule->dc.size(); ++first) {
        if (ends_as_blocks(*schedule, first, data, size, last_block_end)) {
            return true;
        }
    }
    return false;
}

// True when the warning just raised means that a block is not decoded from its own data.
bool warning_loses_blocks(j_decompress_ptr info, Checker& checker) {
    switch (info->err->msg_code) {
        case JWRN_HIT_MARKER:     // data needed, but a marker came first: zeros instead
        case JWRN_HUFF_BAD_CODE:  // data that is no code at all
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:  // a restart marker out of turn
        // A sequential scan covers every coefficient to its last bit, and a progressive one
        // the next bits of coefficients begun before. A scan header that asks for anything
        // else is damaged, and its data goes into the wrong coefficients.
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            return true;
        case JWRN_EXTRANEOUS_DATA:
            // Bytes skipped before a marker: inside a scan, at a restart marker, the interval
            // before it was decoded out of step. After a scan of a picture of several scans,
            // where the decoder reads on to learn whether another follows, the scan ended
            // before its data did, just as one that lost step ends. (Skipped bytes between
            // header segments are judged by jpeg_header_is_whole.)
            return checker.scans_started;
        case JWRN_JPEG_EOF:
            // Only the end-of-image marker may be missing: the Huffman decoder reads ahead and
            // warns once it needs what is not there. (An arithmetic decoder takes the end of
            // the data for zeros, as the encoder may leave them out; no decoder can tell a
            // cut there.)
            checker.ended_early = true;
            return false;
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
    if (warning_loses_blocks(reinterpret_cast<j_decompress_ptr>(info), *checker) ||
        warnings >= MOST_WARNINGS) {
        checker->damaged = true;
        std::longjmp(checker->leave, 1);
    }
}

// Every component was decoded with a table of its own, with no entry of 0.
bool quantised_soundly(j_decompress_ptr info) {
    for (int ci = 0; ci < info->num_components; ++ci) {
        const JQUANT_TBL* table = info->comp_info[ci].quant_table;
        if (table == nullptr) {
            return false;  // the component never appeared in a scan
        }
        for (const UINT16 entry : table->quantval) {
            if (entry == 0) {
                return false;
            }
        }
    }
    return true;
}

// A progressive picture has every coefficient's first scan; when the file ends early, it also
// has every refinement down to the last bit, or the end was cut off between scans.
bool progression_complete(j_decompress_ptr info, bool ended_early) {
    if (!info->progressive_mode) {
        return true;
    }
    for (int ci = 0; ci < info->num_components; ++ci) {
        if (info->coef_bits[ci][0] < 0) {
            return false;
        }
        for (int k = 0; ended_early && k < DCTSIZE2; ++k) {
            if (info->coef_bits[ci][k] != 0) {
                return false;
            }
        }
    }
    return true;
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
    // The header has been read up to the first scan's data.
    const std::size_t scan_start = size - info->src->bytes_in_buffer;
    // Scaling and colour conversion do not change what is read from the stream, only how
    // much work the output takes; the identity conversion is valid for every colour space.
    info->scale_num = 1;
    info->scale_denom = 8;
    info->out_color_space = info->jpeg_color_space;
    info->dct_method = JDCT_IFAST;
    info->do_fancy_upsampling = FALSE;
    info->do_block_smoothing = FALSE;
    checker.scans_started = true;
    jpeg_start_decompress(info);
    // A file of several scans (progressive ones) has been read completely by now.
    if (!jpeg_has_multiple_scans(info)) {
        row.resize(static_cast<std::size_t>(info->output_width) *
                   static_cast<std::size_t>(info->output_components));
        JSAMPROW rows[1] = {row.data()};
        while (info->output_scanline < info->output_height) {
            jpeg_read_scanlines(info, rows, 1);
        }
        // Bytes after the last block cost none when they are no scan data: a decoder that lost
        // step inside the data finishes the last block early, and the rest of the scan follows.
        // libjpeg has read up to the marker unless something lies before it; only then is the
        // scan walked bit by bit to find where its last block ended.
        const std::size_t read_to = size - info->src->bytes_in_buffer;
        checker.scan_went_on =
            !at_marker(data, size, read_to) && scan_data_follows(info, data, size, scan_start);
    }
    checker.damaged = !quantised_soundly(info) ||
                      !progression_complete(info, checker.ended_early) || checker.scan_went_on;
    return !checker.damaged;
}

std::size_t big_endian_16(std::span<const unsigned char> bytes, std::size_t at) {
    return (std::size_t{bytes[at]} << 8) | bytes[at + 1];
}

// The first marker at or after `at` (the position of its 0xFF), skipping what libjpeg skips
// looking for one: other bytes, fill bytes and, in compressed data, stuffed zeros and restart
// markers. Returns the size when there is none.
std::size_t next_marker(std::span<const unsigned char> data, std::size_t at, bool in_scan) {
    while (at < data.size()) {
        const void* found = std::memchr(data.data() + at, 0xFF, data.size() - at);
        if (found == nullptr) {
            return data.size();
        }
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data.data());
        std::size_t code = at + 1;
        while (code < data.size() && data[code] == 0xFF) {
            ++code;
        }
        if (code >= data.size()) {
            return data.size();
        }
        const unsigned char marker = data[code];
        if (marker != 0x00 && !(in_scan && marker >= 0xD0 && marker <= 0xD7)) {
            return code - 1;
        }
        at = code + 1;
    }
    return data.size();
}

bool is_frame_marker(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The segments that say how blocks are decoded: the frame, quantisation, Huffman and
// arithmetic tables, the restart interval.
bool defines_decoding(unsigned char marker) {
    return is_frame_marker(marker) || marker == 0xDB || marker == 0xC4 || marker == 0xCC ||
           marker == 0xDD;
}

struct FrameComponent {
    unsigned char id;
    unsigned char slot;
    bool latched;
};

// Whether the table in each of the four slots has an entry of 0; none while empty.
using ZeroTables = std::array<std::optional<bool>, NUM_QUANT_TBLS>;

// Notes, for each quantisation table of a DQT segment, whether it has an entry of 0. False
// when the segment is cut or names a slot that does not exist.
bool read_quantisation_tables(std::span<const unsigned char> segment, ZeroTables& slot_has_zero) {
    for (std::size_t p = 0; p < segment.size();) {
        const bool wide = (segment[p] >> 4) != 0;
        const std::size_t slot = segment[p] & 0x0F;
        const std::size_t bytes = wide ? 2 * DCTSIZE2 : DCTSIZE2;
        if (slot >= slot_has_zero.size() || p + 1 + bytes > segment.size()) {
            return false;
        }
        bool zero = false;
        for (std::size_t k = 0; k < DCTSIZE2; ++k) {
            zero = zero ||
                   (wide ? big_endian_16(segment, p + 1 + 2 * k) == 0 : segment[p + 1 + k] == 0);
        }
        slot_has_zero[slot] = zero;
        p += 1 + bytes;
    }
    return true;
}

std::vector<FrameComponent> frame_components(std::span<const unsigned char> segment) {
    std::vector<FrameComponent> components;
    for (std::size_t p = 6; p + 3 <= segment.size() && components.size() < segment[5]; p += 3) {
        components.push_back({segment[p], segment[p + 2], false});
    }
    return components;
}

// Each component takes the table in its slot when its first scan starts. False when one of
// the components of this scan takes a table with an entry of 0.
bool latch_scan_tables(std::span<const unsigned char> segment,
                       std::vector<FrameComponent>& components, const ZeroTables& slot_has_zero) {
    for (std::size_t p = 1; p + 2 <= segment.size() && p < 1 + 2 * std::size_t{segment[0]};
         p += 2) {
        for (FrameComponent& component : components) {
            if (component.id != segment[p] || component.latched) {
                continue;
            }
            component.latched = true;
            if (component.slot < slot_has_zero.size() &&
                slot_has_zero[component.slot].value_or(false)) {
                return false;
            }
        }
    }
    return true;
}

bool is_standalone_marker(unsigned char marker) {
    return marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// What one segment tells of the header: it is read and the next follows, a scan begins, or
// the verdict is known.
enum class HeaderSegment { read, scan, whole, damaged };

HeaderSegment read_header_segment(unsigned char marker, std::span<const unsigned char> segment,
                                  ZeroTables& slot_has_zero,
                                  std::vector<FrameComponent>& components) {
    if (marker == 0xDB) {
        return read_quantisation_tables(segment, slot_has_zero) ? HeaderSegment::read
                                                                : HeaderSegment::whole;
    }
    if (is_frame_marker(marker) && segment.size() >= 6) {
        components = frame_components(segment);
        return HeaderSegment::read;
    }
    if (marker != 0xDA || segment.empty()) {
        return HeaderSegment::read;
    }
    if (!latch_scan_tables(segment, components, slot_has_zero)) {
        return HeaderSegment::damaged;
    }
    if (std::all_of(components.begin(), components.end(),
                    [](const FrameComponent& component) { return component.latched; })) {
        return HeaderSegment::whole;  // nothing later changes a table any component uses
    }
    return HeaderSegment::scan;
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
    if (whole && jpeg_header_is_whole(content)) {
        return std::nullopt;
    }
    // libjpeg's own words name its internals; the user reads what is wrong with the file.
    if (!whole && !checker.damaged && checker.manager.msg_code == JERR_BAD_PRECISION) {
        return "The JPEG file stores " + std::to_string(checker.manager.msg_parm.i[0]) +
               "-bit samples, which are not supported.";
    }
    if (!whole && !checker.damaged && checker.manager.msg_code == JERR_NO_IMAGE) {
        return "The JPEG file holds no picture.";
    }
    return std::string(DAMAGED_MESSAGE);
}

bool jpeg_header_is_whole(std::span<const unsigned char> content) {
    ZeroTables slot_has_zero{};
    std::vector<FrameComponent> components;
    if (content.size() < 2 || content[0] != 0xFF || content[1] != 0xD8) {
        return true;
    }
    std::size_t at = 2;
    unsigned char previous = 0xD8;
    bool in_scan = false;
    bool scanned = false;
    for (;;) {
        const std::size_t marker_at = next_marker(content, at, in_scan);
        if (marker_at != at && !scanned && defines_decoding(previous)) {
            return false;  // the segment before has another length than its content
        }
        at = marker_at;
        if (at + 4 > content.size()) {
            return true;
        }
        const unsigned char marker = content[at + 1];
        if (is_standalone_marker(marker)) {
            at += 2;  // no segment
            continue;
        }
        if (marker == 0xD9) {
            return true;
        }
        const std::size_t length = big_endian_16(content, at + 2);
        if (length < 2 || at + 2 + length > content.size()) {
            return true;
        }
        const std::span<const unsigned char> segment = content.subspan(at + 4, length - 2);
        at += 2 + length;
        previous = marker;
        in_scan = false;
        switch (read_header_segment(marker, segment, slot_has_zero, components)) {
            case HeaderSegment::whole:
                return true;
            case HeaderSegment::damaged:
                return false;
            case HeaderSegment::scan:
                in_scan = true;
                scanned = true;
                break;
            case HeaderSegment::read:
                break;
        }
    }
}

bool jpeg_data_ends_at(std::span<const unsigned char> content, std::size_t at) {
    return at_marker(content.data(), content.size(), at);
}

bool jpeg_ends_unseen(std::span<const unsigned char> content) {
    // The segments up to the first scan: its frame type.
    std::size_t at = 2;
    bool sequential_huffman = false;
    while (at + 4 <= content.size() && content[at] == 0xFF) {
        const unsigned char marker = content[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA) {
            return sequential_huffman;
        }
        if (is_standalone_marker(marker)) {
            at += 2;
            continue;
        }
        if (marker == 0xC0 || marker == 0xC1) {
            sequential_huffman = true;
        } else if (is_frame_marker(marker)) {
            return false;
        }
        at += 2 + big_endian_16(content, at + 2);
    }
    return false;
}

}  // namespace quorvel::engine
