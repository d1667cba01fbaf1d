/*
 * Turns raw pixels into the bytes of a PNG file in memory. The rows are cut into bands, which
 * threads take from a shared counter; each band is filtered and compressed on its own into a raw
 * deflate stream, and its checksum is noted. Bands before the last are reopened so that the
 * streams can be laid end to end as one zlib stream, which is then split into IDAT chunks.
 * Filtering reads the raw pixels above a row even across a band's edge, so bands may finish in any
 * order, but joining waits for all of them and follows the picture's order.
 */
#include "engine/png_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "base/cpu_count.h"

namespace quorvel::engine {

namespace {

constexpr std::array<unsigned char, 8> PNG_SIGNATURE = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1a, '\n'};
// Decoders read image data in pieces anyway; chunks of this size keep any one read small.
constexpr std::size_t IDAT_CHUNK_BYTES = 1 << 20;

// A filtered byte counts as its distance from zero, bytes of 128 and more being negative.
inline unsigned magnitude(unsigned char v) {
    // So 255 counts as 1 and 128 as 128.
    return v < 128 ? v : 256u - v;
}

// Picks whichever of left (a), above (b) and above-left (c) lies nearest to a + b - c, ties going
// to a, then b. The distances are taken without forming that sum: its distance from a is |b - c|.
// For a=10, b=20, c=12 the distances are 8, 2 and 6, so b is returned.
inline unsigned char paeth_predictor(unsigned a, unsigned b, unsigned c) {
    const int p = static_cast<int>(b) - static_cast<int>(c);
    const int q = static_cast<int>(a) - static_cast<int>(c);
    const int pa = p < 0 ? -p : p;
    const int pb = q < 0 ? -q : q;
    const int pc = p + q < 0 ? -(p + q) : p + q;
    return static_cast<unsigned char>((pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c);
}

// Writes `row` filtered with `filter` into `dst`.
template <std::size_t Bpp>
void apply_filter(int filter, const unsigned char* row, const unsigned char* prior,
                  std::size_t row_bytes, unsigned char* dst) {
    // Differences wrap modulo 256, which a decoder undoes by adding the same prediction back. The
    // first Bpp bytes have no pixel to their left and use 0 in its place.
    switch (filter) {
        case 0:
            std::memcpy(dst, row, row_bytes);
            break;
        case 1:
            for (std::size_t i = 0; i < row_bytes; ++i) {
                dst[i] = static_cast<unsigned char>(row[i] - (i >= Bpp ? row[i - Bpp] : 0));
            }
            break;
        case 2:
            for (std::size_t i = 0; i < row_bytes; ++i) {
                dst[i] = static_cast<unsigned char>(row[i] - prior[i]);
            }
            break;
        case 3:
            for (std::size_t i = 0; i < row_bytes; ++i) {
                const unsigned a = i >= Bpp ? row[i - Bpp] : 0;
                // The sum is formed in a wider type, so 255 + 255 halves to 255 instead of
                // wrapping first.
                dst[i] = static_cast<unsigned char>(row[i] - ((a + prior[i]) >> 1));
            }
            break;
        default:
            for (std::size_t i = 0; i < row_bytes; ++i) {
                const unsigned a = i >= Bpp ? row[i - Bpp] : 0;
                const unsigned c = i >= Bpp ? prior[i - Bpp] : 0;
                dst[i] = static_cast<unsigned char>(row[i] - paeth_predictor(a, prior[i], c));
            }
            break;
    }
}

// Filters one row into `out` (filter type byte first). `prior` is the raw row above, zeros
// for the first row. The choice is libpng's: the smallest sum of magnitudes wins, ties going
// to the earlier filter in the order None, Sub, Up, Average, Paeth.
template <std::size_t Bpp>
void filter_row(const unsigned char* row, const unsigned char* prior, std::size_t row_bytes,
                unsigned char* out) {
    // One pass scores all five filters without storing their output; only the winner is then
    // written out.
    std::size_t sums[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < row_bytes; ++i) {
        const unsigned x = row[i];
        const unsigned a = i >= Bpp ? row[i - Bpp] : 0;
        const unsigned b = prior[i];
        const unsigned c = i >= Bpp ? prior[i - Bpp] : 0;
        sums[0] += magnitude(static_cast<unsigned char>(x));
        sums[1] += magnitude(static_cast<unsigned char>(x - a));
        sums[2] += magnitude(static_cast<unsigned char>(x - b));
        sums[3] += magnitude(static_cast<unsigned char>(x - ((a + b) >> 1)));
        sums[4] += magnitude(static_cast<unsigned char>(x - paeth_predictor(a, b, c)));
    }
    int best = 0;
    for (int filter = 1; filter < 5; ++filter) {
        if (sums[filter] < sums[best]) {
            best = filter;
        }
    }
    out[0] = static_cast<unsigned char>(best);
    apply_filter<Bpp>(best, row, prior, row_bytes, out + 1);
}

using RowFilter = void (*)(const unsigned char*, const unsigned char*, std::size_t, unsigned char*);

// Chosen once per picture, so that the pixel size is a compile-time constant in the byte loops.
// The default stands for 4 channels, since encode_png refuses counts outside 1 to 4.
RowFilter row_filter_for(int channels) {
    switch (channels) {
        case 1:
            return filter_row<1>;
        case 2:
            return filter_row<2>;
        case 3:
            return filter_row<3>;
        default:
            return filter_row<4>;
    }
}

// Owns one libdeflate compressor. Copying is deleted because two owners would free the same
// handle. Each band makes its own, as a compressor must not be used by two threads at once.
struct Compressor {
    explicit Compressor(int level) : handle(libdeflate_alloc_compressor(level)) {
        if (handle == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~Compressor() { libdeflate_free_compressor(handle); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    libdeflate_compressor* handle;
};

// Makes a complete raw deflate stream continuable: its final block loses the final mark,
// and an empty stored block brings the stream to a byte boundary, where the next band's
// stream can begin. zlib's inflate finds the block boundaries (it stops at each one when
// asked to and tells the bit position).
void open_final_block(std::vector<unsigned char>& stream) {
    z_stream inflater{};
    // Negative window bits mean raw deflate, without a zlib header or trailer; 15 is the 32 KB
    // window.
    if (inflateInit2(&inflater, -15) != Z_OK) {
        throw std::bad_alloc();
    }
    // Releases zlib's state on every way out, the throws below included.
    struct End {
        z_stream* stream;
        ~End() { inflateEnd(stream); }
    } end{&inflater};
    inflater.next_in = stream.data();
    inflater.avail_in = static_cast<uInt>(stream.size());
    std::vector<unsigned char> sink(1 << 16);
    std::size_t final_header_bit = 0;  // the first block starts the stream
    std::size_t end_bit = 0;
    for (;;) {
        inflater.next_out = sink.data();
        inflater.avail_out = static_cast<uInt>(sink.size());
        const int status = inflate(&inflater, Z_BLOCK);
        if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            throw std::logic_error("deflate stream of a band does not end at a block");
        }
        const bool at_boundary = (inflater.data_type & 128) != 0;
        const bool in_last = (inflater.data_type & 64) != 0;
        // The low bits of data_type count the unused bits of the last byte read: 5 bytes read with
        // 3 bits unused give position 37.
        const std::size_t bit = std::size_t{inflater.total_in} * 8 - (inflater.data_type & 63);
        if (at_boundary && in_last) {
            end_bit = bit;
            break;
        }
        // The end of one block is where the next block's header starts, so once the last block
        // ends this holds the position of its header. A stop away from a boundary means that the
        // sink filled up, and the loop goes on with it emptied.
        if (at_boundary) {
            final_header_bit = bit;
        }
        if (status == Z_BUF_ERROR && inflater.avail_in == 0) {
            throw std::logic_error("deflate stream of a band ends early");
        }
    }
    // The final mark is the first bit of a block header, and deflate fills bytes from the lowest
    // bit: position 37 is bit 5 of byte 4.
    stream[final_header_bit / 8] &= static_cast<unsigned char>(~(1u << (final_header_bit % 8)));
    // Three zero bits (not final, stored), zero padding, then LEN 0 and NLEN 0xFFFF.
    const std::size_t header_end = (end_bit + 3 + 7) / 8;
    // A block ending at bit 37 leaves room for the three header bits in byte 4, so 5 bytes are
    // enough; one ending at bit 38 needs a sixth.
    stream.resize(header_end, 0);
    if (end_bit % 8 != 0) {
        // Keeps the block's own bits and clears those above them, which now belong to the new
        // header: for bit 37 the mask is 0x1f.
        stream[end_bit / 8] &= static_cast<unsigned char>((1u << (end_bit % 8)) - 1);
    }
    std::fill(stream.begin() + static_cast<std::ptrdiff_t>((end_bit + 7) / 8), stream.end(), 0);
    const unsigned char empty_stored[] = {0x00, 0x00, 0xff, 0xff};
    stream.insert(stream.end(), std::begin(empty_stored), std::end(empty_stored));
}

// What a worker leaves for the joining step. The vector of bands has its full size before the
// threads start and each band is filled by a single worker, so no lock is needed. The checksum
// starts at 1, Adler-32's value for no data, and filtered_size is kept because combining checksums
// needs the length of the part that is added.
struct Band {
    int first_row;
    int rows;
    std::size_t filtered_size = 0;
    std::uint32_t adler = 1;
    std::vector<unsigned char> deflated;
};

// Both PNG fields and the zlib trailer store the most significant byte first.
void put_be32(std::vector<unsigned char>& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value >> 24));
    out.push_back(static_cast<unsigned char>(value >> 16));
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// The CRC covers the type and the data but not the length, hence the position noted after the
// length is written.
void put_chunk(std::vector<unsigned char>& out, std::string_view type,
               std::span<const unsigned char> data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    if (!data.empty()) {
        out.insert(out.end(), data.begin(), data.end());
    }
    put_be32(out, static_cast<std::uint32_t>(
                      libdeflate_crc32(0, out.data() + type_at, out.size() - type_at)));
}

// Threads beyond the number of bands would find nothing to do: 8 threads for 3 bands become 3. The
// limit of 8 applies only to the default, not to a count set in the options.
int thread_count(const PngWriterOptions& options, std::size_t bands) {
    int threads = options.threads;
    if (threads <= 0) {
        threads = std::clamp(base::usable_cpu_count(), 1, 8);
    }
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), bands));
}

// Runs work(0 .. count-1) on up to `threads` threads, the calling thread among them; the
// first failure is thrown here once all have stopped.
template <typename Work>
void run_parallel(std::size_t count, int threads, Work work) {
    std::mutex mutex;
    std::size_t next = 0;
    std::exception_ptr failure;
    auto worker = [&] {
        for (;;) {
            std::size_t index;
            {
                std::lock_guard lock(mutex);
                // After a failure no new index is handed out, but work already begun runs to its
                // end.
                if (next == count || failure) {
                    return;
                }
                index = next++;
            }
            try {
                work(index);
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is stored
                // for the caller instead.
                std::lock_guard lock(mutex);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer threads is slower, not wrong
        }
    }
    // Because the calling thread works through the same counter, all indexes are covered even if
    // no helper could be started.
    worker();
    // The workers use this function's locals by reference, so they must have ended before it
    // returns or throws. After the joins, failure can be read without the lock.
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Encoding build_png(std::span<const unsigned char> pixels, int width, int height, int channels,
                   const PngWriterOptions& options) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
    const std::size_t filtered_row = row_bytes + 1;
    // For 1000 RGB pixels a filtered row has 3001 bytes, so the default 524288 bytes hold 174
    // rows, and a height of 400 gives bands of 174, 174 and 52. The clamp keeps one row when a row
    // alone exceeds the band size.
    const int rows_per_band = static_cast<int>(std::clamp<std::size_t>(
        options.band_bytes / filtered_row, 1, static_cast<std::size_t>(height)));

    std::vector<Band> bands;
    for (int row = 0; row < height; row += rows_per_band) {
        bands.push_back(Band{row, std::min(rows_per_band, height - row), 0, 1, {}});
    }
    const std::vector<unsigned char> zero_row(row_bytes, 0);
    const RowFilter filter = row_filter_for(channels);

    run_parallel(bands.size(), thread_count(options, bands.size()), [&](std::size_t index) {
        Band& band = bands[index];
        std::vector<unsigned char> filtered(filtered_row * static_cast<std::size_t>(band.rows));
        for (int i = 0; i < band.rows; ++i) {
            const auto y = static_cast<std::size_t>(band.first_row) + static_cast<std::size_t>(i);
            const unsigned char* row = pixels.data() + y * row_bytes;
            // The row above comes from the untouched input, so a band's first row need not wait
            // for the band before it.
            filter(row, y == 0 ? zero_row.data() : row - row_bytes, row_bytes,
                   filtered.data() + static_cast<std::size_t>(i) * filtered_row);
        }
        // Only the compressed band is kept, so the filtered copy of the picture never exists
        // whole.
        band.filtered_size = filtered.size();
        // zlib's checksum is that of the uncompressed data, here the filtered rows with their type
        // bytes.
        band.adler = libdeflate_adler32(1, filtered.data(), filtered.size());
        const Compressor compressor(options.level);
        band.deflated.resize(libdeflate_deflate_compress_bound(compressor.handle, filtered.size()));
        const std::size_t size =
            libdeflate_deflate_compress(compressor.handle, filtered.data(), filtered.size(),
                                        band.deflated.data(), band.deflated.size());
        if (size == 0) {
            throw std::logic_error("libdeflate's bound was too small");
        }
        band.deflated.resize(size);
        // The last band keeps its final mark, which ends the joined stream.
        if (index + 1 < bands.size()) {
            open_final_block(band.deflated);
        }
    });

    // zlib wrapper: deflate with a 32 KB window, "maximum compression", then Adler-32.
    std::vector<unsigned char> stream = {0x78, 0xda};
    std::uint32_t adler = 1;
    // Two bytes of zlib header and four of checksum.
    std::size_t total = 2 + 4;
    for (const Band& band : bands) {
        total += band.deflated.size();
    }
    stream.reserve(total);
    for (Band& band : bands) {
        // Gives the checksum of all filtered rows without reading them again. The result depends
        // on the order, which must be that of the bytes appended below.
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered_size)));
        stream.insert(stream.end(), band.deflated.begin(), band.deflated.end());
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // it, so the bands and the joined stream do not both stay whole.
        std::vector<unsigned char>().swap(band.deflated);
    }
    put_be32(stream, adler);

    const unsigned char colour_types[] = {0, 4, 2, 6};  // grey, grey+alpha, RGB, RGBA
    unsigned char header[13];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(width) >> (24 - 8 * i));
        header[4 + i] =
            static_cast<unsigned char>(static_cast<std::uint32_t>(height) >> (24 - 8 * i));
    }
    header[8] = 8;  // bits per sample
    header[9] = colour_types[channels - 1];
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering
    header[12] = 0;  // not interlaced

    const std::size_t idat_chunks = (stream.size() + IDAT_CHUNK_BYTES - 1) / IDAT_CHUNK_BYTES;
    Encoding out(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
    // IHDR takes 25 bytes, 13 of data and 12 of length, type and CRC; each IDAT adds those 12, and
    // the last 12 are IEND.
    out.reserve(PNG_SIGNATURE.size() + 25 + stream.size() + 12 * idat_chunks + 12);
    put_chunk(out, "IHDR", header);
    // The cuts may fall anywhere, even inside a deflate block, because decoders read consecutive
    // IDAT chunks as one stream.
    for (std::size_t at = 0; at < stream.size(); at += IDAT_CHUNK_BYTES) {
        put_chunk(out, "IDAT",
                  std::span(stream).subspan(at, std::min(IDAT_CHUNK_BYTES, stream.size() - at)));
    }
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace

Encoding encode_png(std::span<const unsigned char> pixels, int width, int height, int channels,
                    const PngWriterOptions& options) {
    // build_png relies on these checks: it indexes the pixels and the colour types without testing
    // again, and its clamp needs a height of at least 1.
    if (width < 1 || height < 1 || channels < 1 || channels > 4 ||
        pixels.size() != static_cast<std::size_t>(width) * height * channels) {
        throw std::invalid_argument("encode_png: pixels do not match the size");
    }
    try {
        return build_png(pixels, width, height, channels, options);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("There is not enough memory to write the PNG file.");
    }
}

}  // namespace quorvel::engine
