// The failures of split: tiles.SplitError, a ValueError whose message names which pixel, cell
// or area failed and why in the picture's own coordinates ("the cell at picture[16:24, 40:48]
// has more than four colours"), and whose attributes carry the same in parts, so that a caller
// can say it in its own words: the place as a pixel rectangle, the message with the place and
// the name of the colors argument left out, and the count and limit of a limit that was passed.
#pragma once

#include <Python.h>

#include <cstddef>

#include "core/tile_split.hpp"

namespace pixmural {

// Makes tiles.SplitError and adds it to `module`, keeping it in the process state; false with
// an exception set on failure. May replace one made by an earlier, failed exec step.
bool make_split_error(PyObject* module, const char* qualified_name);

// Sets the SplitError that `failure` of `request` stands for; `tiles_limited` and
// `sets_limited` say whether the caller gave max_tiles and max_sets. Always null.
PyObject* raise_split_failure(const SplitFailure& failure, const SplitRequest& request, bool tiles_limited,
                              bool sets_limited);

// SplitError: the given colors hold more colour sets than a map can number. Always null.
PyObject* raise_too_many_given_sets(std::size_t count);

// MemoryError naming the picture whose split ran out of memory and its cells, which the split
// keeps. Always null.
PyObject* raise_split_out_of_memory(const PixelGeometry& picture);

}  // namespace pixmural
