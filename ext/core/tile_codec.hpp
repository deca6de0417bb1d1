// Tile data and colour indices, both ways: 16-byte two-plane tiles (byte y the low plane of
// row y, byte 8 + y its high plane, bit 7 the leftmost pixel) to 64 index bytes a tile (row by
// row, colour index = low | high << 1) and back. Plain C++ on contiguous buffers; an AVX2
// build beside the portable one is chosen when the module is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmural {

inline constexpr std::size_t tile_data_bytes = 16;
inline constexpr std::size_t tile_index_bytes = 64;

struct TileCodec {
    // Tiles [0, count) of `tiles` (16 bytes each) to `indices` (64 bytes each).
    void (*decode)(const std::uint8_t* tiles, std::size_t count, std::uint8_t* indices);
    // The inverse, for indices that are all 0 to 3: false (with `tiles` partly written) if any
    // is not; then first_bad_index finds it.
    bool (*encode)(const std::uint8_t* indices, std::size_t count, std::uint8_t* tiles);
};

// The build for this CPU, chosen when the module is loaded.
extern const TileCodec tile_codec;

// The position of the first byte above 3 in indices[0, size), or size if there is none.
std::size_t first_bad_index(const std::uint8_t* indices, std::size_t size);

// The portable build.
void decode_tile_data_portable(const std::uint8_t* tiles, std::size_t count, std::uint8_t* indices);
bool encode_tile_data_portable(const std::uint8_t* indices, std::size_t count, std::uint8_t* tiles);

}  // namespace pixmural
