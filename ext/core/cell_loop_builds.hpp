// The builds of the layers' loops, each defined in the file of its walk, that cell_loops.cpp
// puts into the loop table (CellLoops says what each does). The AVX2 builds exist only where
// they are compiled in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cell_loops.hpp"
#include "core/cpu_features.hpp"

namespace pixmural {

// decoded_tiles.cpp
void decode_tiles_portable(const std::uint8_t* rom, const std::uint32_t* numbers, std::size_t count,
                           int orientations, std::uint64_t* out);
#ifdef PIXMURAL_AVX2
void decode_tiles_avx2(const std::uint8_t* rom, const std::uint32_t* numbers, std::size_t count, int orientations,
                       std::uint64_t* out);
#endif

// cell_walk.cpp
void draw_map_block_portable(const PixelGeometry& destination, const MapBlock& block);
void draw_sprite_list_portable(const PixelGeometry& destination, const Sprite* sprites, std::size_t count);
void draw_map_cell_walk_portable(const PixelGeometry& destination, const MapBlock& block);
#ifdef PIXMURAL_AVX2
void draw_map_block_avx2(const PixelGeometry& destination, const MapBlock& block);
void draw_sprite_list_avx2(const PixelGeometry& destination, const Sprite* sprites, std::size_t count);
void draw_map_cell_walk_avx2(const PixelGeometry& destination, const MapBlock& block);
#endif

// line_walk.cpp
void draw_map_lines_portable(const LineTargets& targets, const MapLines& map);
#ifdef PIXMURAL_AVX2
void draw_map_lines_avx2(const LineTargets& targets, const MapLines& map);
#endif

// aligned_walk.cpp
#ifdef PIXMURAL_AVX2
void draw_map_aligned_avx2(const LineTargets& targets, const MapLines& map, const AlignedCells& block);
#endif

// frame_sprite_walk.cpp
void draw_frame_sprites_portable(const SpriteTargets& targets, const FrameSprite* sprites, std::size_t count);
#ifdef PIXMURAL_AVX2
void draw_frame_sprites_avx2(const SpriteTargets& targets, const FrameSprite* sprites, std::size_t count);
#endif

}  // namespace pixmural
