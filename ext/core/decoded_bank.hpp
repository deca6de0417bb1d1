// The tiles of a byte map's bank, decoded in all four orientations, kept from one draw_map call
// to the next: a frame loop draws with the same rom every frame, and decoding up to 256 tiles
// costs about a tenth of drawing a whole screen. A copy of the rom bytes they came from is kept
// beside them; they are used only while the call's bytes are the same, compared byte for byte.
// Where the portable builds run, each decoded row's two PixelQuads entries are kept too (a
// byte each, 16 KiB for 256 tiles), so that the portable cell walk draws a row from them
// without reading its index bytes. One per thread: on a free-threaded interpreter calls in several threads run at once, each
// perhaps with a rom of its own, while a thread's calls run one after another (nothing a call
// does while it uses the bank runs Python code, so no call of the same thread comes between).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cell_loops.hpp"
#include "core/cpu_features.hpp"
#include "core/pixel_pairs.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

// The QuadEntries of each row of `count` tiles decoded in four orientations (decoded_tiles.cpp).
void quad_entries_of_tiles(const std::uint64_t* rows, std::size_t count, QuadEntries* out);

class DecodedBank {
public:
    static constexpr int orientations = 4;

    // Tiles 0 to count - 1 (count at most byte_tile_numbers) of the 16-byte tiles at `tiles`,
    // decoded (entry number * 4 + flips) unless the last call left those very bytes decoded.
    const std::uint64_t* tiles(const std::uint8_t* tiles, std::size_t count) {
        const std::size_t bytes = count * tile_bytes;
        if (count > count_ || std::memcmp(bytes_, tiles, bytes) != 0) {
            std::memcpy(bytes_, tiles, bytes);
            cell_loops.decode_tiles(bytes_, nullptr, count, orientations, rows_);
            with_entries_ = !use_avx2();
            if (with_entries_) {
                quad_entries_of_tiles(rows_, count, entries_);
            }
            count_ = count;
        }
        return rows_;
    }

    // The QuadEntries of the rows tiles() gave, for the portable cell walk; null where the
    // AVX2 builds run, which do without.
    const QuadEntries* quad_entries() const { return with_entries_ ? entries_ : nullptr; }

private:
    std::size_t count_ = 0;
    // Zero, so that a thread's bank is constant-initialised (thread-local storage of zeros).
    std::uint8_t bytes_[byte_tile_numbers * tile_bytes] = {};
    std::uint64_t rows_[byte_tile_numbers * orientations * tile_size] = {};
    bool with_entries_ = false;
    QuadEntries entries_[byte_tile_numbers * orientations * tile_size] = {};
};

}  // namespace pixmural
