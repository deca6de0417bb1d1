// The messages of a failed split: which pixel, cell or area failed and why, named in the
// picture's own coordinates ("the cell at picture[16:24, 40:48] has more than four colours").
#pragma once

#include <Python.h>

#include <cstddef>

#include "core/tile_split.hpp"

namespace pixmural {

// Sets the ValueError that `failure` of `request` stands for; `tiles_limited` and
// `sets_limited` say whether the caller gave max_tiles and max_sets. Always null.
PyObject* raise_split_failure(const SplitFailure& failure, const SplitRequest& request, bool tiles_limited,
                              bool sets_limited);

// ValueError: the given colors hold more colour sets than a map can number. Always null.
PyObject* raise_too_many_given_sets(std::size_t count);

}  // namespace pixmural
