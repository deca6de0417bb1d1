// The messages of a failed split, with the texts callers see.
#include "tiles/split_failure.hpp"

#include <algorithm>

#include "core/tile_format.hpp"
#include "py/messages.hpp"

namespace pixmural {
namespace {

constexpr const char* not_palette_color_error = "picture[%zd, %zd] is 0x%08X, not a palette colour";
constexpr const char* too_many_colors_error = "the cell at %s has more than four colours: %s";
constexpr const char* no_background_error =
    "the cell at %s has four colours (%s), none of them the background 0x%02X";
constexpr const char* area_colors_error =
    "%s has %d colours besides the background 0x%02X (%s), more than a colour set holds";
constexpr const char* area_fits_no_set_error =
    "%s has colours %s besides the background 0x%02X, which no colour set of colors holds";
constexpr const char* needs_sets_error = "the picture needs %s%zd colour set%s, more than %s";
constexpr const char* needs_tiles_error = "the picture needs %zd tile%s, more than %s";
constexpr const char* given_sets_error = "colors holds %zd colour sets, more than %s";

// "0x0F, 0x16, 0x27"
struct ColorList {
    char text[64];
};

ColorList color_list(const SplitFailure& failure) {
    ColorList list{};
    int used = 0;
    for (int k = 0; k < failure.color_count; ++k) {
        used += PyOS_snprintf(list.text + used, sizeof list.text - static_cast<std::size_t>(used), "%s0x%02X",
                              k == 0 ? "" : ", ", failure.colors[k]);
    }
    return list;
}

// "picture[16:24, 40:48]" for a block of `cells` cells a side at cell (row, column), clipped
// to the picture.
struct BlockText {
    char text[120];
};

BlockText block_text(const char* prefix, const PixelGeometry& picture, std::ptrdiff_t row,
                     std::ptrdiff_t column, int cells) {
    const std::ptrdiff_t top = row * cells * tile_size, left = column * cells * tile_size;
    const std::ptrdiff_t bottom = std::min<std::ptrdiff_t>(top + cells * tile_size, picture.rows);
    const std::ptrdiff_t right = std::min<std::ptrdiff_t>(left + cells * tile_size, picture.columns);
    BlockText text;
    PyOS_snprintf(text.text, sizeof text.text, "%spicture[%zd:%zd, %zd:%zd]", prefix, top, bottom, left,
                  right);
    return text;
}

// "max_sets (3)" or "a map can number (256)".
struct LimitText {
    char text[64];
};

LimitText limit_text(const char* name, bool given, std::size_t limit) {
    LimitText text;
    if (given) {
        PyOS_snprintf(text.text, sizeof text.text, "%s (%zu)", name, limit);
    } else {
        PyOS_snprintf(text.text, sizeof text.text, "a map can number (%zu)", limit);
    }
    return text;
}

}  // namespace

PyObject* raise_split_failure(const SplitFailure& failure, const SplitRequest& request, bool tiles_limited,
                              bool sets_limited) {
    const PixelGeometry& picture = request.picture;
    const char* area_name = request.area == 1 ? "the cell at " : "the area ";
    switch (failure.fault) {
        case SplitFault::not_palette_color:
            PyErr_Format(PyExc_ValueError, not_palette_color_error, failure.row, failure.column,
                         static_cast<unsigned>(failure.pixel));
            break;
        case SplitFault::too_many_colors:
            PyErr_Format(PyExc_ValueError, too_many_colors_error,
                         block_text("", picture, failure.row, failure.column, 1).text,
                         color_list(failure).text);
            break;
        case SplitFault::no_background:
            PyErr_Format(PyExc_ValueError, no_background_error,
                         block_text("", picture, failure.row, failure.column, 1).text,
                         color_list(failure).text, failure.background);
            break;
        case SplitFault::too_many_area_colors:
            PyErr_Format(PyExc_ValueError, area_colors_error,
                         block_text(area_name, picture, failure.row, failure.column, request.area).text,
                         failure.color_count, failure.background, color_list(failure).text);
            break;
        case SplitFault::area_fits_no_set:
            PyErr_Format(PyExc_ValueError, area_fits_no_set_error,
                         block_text(area_name, picture, failure.row, failure.column, request.area).text,
                         color_list(failure).text, failure.background);
            break;
        case SplitFault::too_many_sets:
            if (request.colors != nullptr) {
                PyErr_Format(PyExc_ValueError, given_sets_error, static_cast<Py_ssize_t>(failure.needed),
                             limit_text("max_sets", true, request.max_sets).text);
            } else {
                const bool limit_given = sets_limited && !failure.at_least;
                const auto needed =
                    static_cast<Py_ssize_t>(failure.at_least ? failure.needed - 1 : failure.needed);
                PyErr_Format(
                    PyExc_ValueError, needs_sets_error, failure.at_least ? "more than " : "", needed,
                    plural(needed),
                    limit_text("max_sets", limit_given,
                               limit_given ? request.max_sets : static_cast<std::size_t>(max_color_sets))
                        .text);
            }
            break;
        case SplitFault::too_many_tiles: {
            const bool limit_given =
                tiles_limited && request.max_tiles < static_cast<std::size_t>(max_tile_numbers);
            PyErr_Format(
                PyExc_ValueError, needs_tiles_error, static_cast<Py_ssize_t>(failure.needed),
                plural(static_cast<long long>(failure.needed)),
                limit_text("max_tiles", limit_given,
                           limit_given ? request.max_tiles : static_cast<std::size_t>(max_tile_numbers))
                    .text);
            break;
        }
        case SplitFault::none: PyErr_SetString(PyExc_SystemError, "split failed without a reason"); break;
    }
    return nullptr;
}

PyObject* raise_too_many_given_sets(std::size_t count) {
    PyErr_Format(PyExc_ValueError, given_sets_error, static_cast<Py_ssize_t>(count),
                 limit_text("", false, max_color_sets).text);
    return nullptr;
}

}  // namespace pixmural
