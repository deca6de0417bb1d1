// The layers' loop table: the walk files' builds (cell_loop_builds.hpp), one chosen for this
// CPU at load time.
//
// decoded_tiles.cpp: tiles decoded into colour indices and their transposes.
// cell_walk.cpp: plain maps and sprite lists, the exact walk and the cell walk.
// line_walk.cpp: maps drawn for a frame line by line.
// aligned_walk.cpp: the same whole cells at a time where every row is placed alike.
// frame_sprite_walk.cpp: the sprites of a frame.
#include "core/cell_loops.hpp"

#include "core/cell_loop_builds.hpp"
#include "core/cpu_features.hpp"

namespace pixmural {

// The portable and AVX2 builds, each without and with its fast walks (the cell walk, the
// aligned walk).
const CellLoops cell_loops = walks_for_this_cpu<CellLoops>(
    WithFastWalks<CellLoops>{{decode_tiles_portable, draw_map_block_portable, nullptr, draw_sprite_list_portable,
                              draw_map_lines_portable, nullptr, draw_frame_sprites_portable},
                             {decode_tiles_portable, draw_map_block_portable, draw_map_cell_walk_portable,
                              draw_sprite_list_portable, draw_map_lines_portable, nullptr, draw_frame_sprites_portable}}
#ifdef PIXMURAL_AVX2
    ,
    WithFastWalks<CellLoops>{{decode_tiles_avx2, draw_map_block_avx2, nullptr, draw_sprite_list_avx2,
                              draw_map_lines_avx2, nullptr, draw_frame_sprites_avx2},
                             {decode_tiles_avx2, draw_map_block_avx2, draw_map_cell_walk_avx2, draw_sprite_list_avx2,
                              draw_map_lines_avx2, draw_map_aligned_avx2, draw_frame_sprites_avx2}}
#endif
);

}  // namespace pixmural
