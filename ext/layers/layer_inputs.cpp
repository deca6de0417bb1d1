// The layer inputs' checks, with the messages callers see.
#include "layers/layer_inputs.hpp"

#include "py/messages.hpp"

namespace pixmural {
namespace {

constexpr const char* tile_outside_rom_error =
    "%s is tile %lld, which needs rom bytes %s to %s, but rom holds %zd byte%s";
constexpr const char* negative_tile_error = "%s is tile %lld, not a tile number";
constexpr const char* set_outside_colors_error =
    "%s is colour set %lld, which needs colors[%s:%s], but colors holds %zd byte%s";
constexpr const char* negative_set_error = "%s is colour set %lld, not a colour set number";
constexpr const char* set_not_palette_error =
    "colour set %lld (%s) holds colors[%lld] = %d, not a palette index (0 to 63)";
constexpr const char* flips_error =
    "%s is %lld: only bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set";
constexpr const char* shape_error = "%s has shape (%zd, %zd), but tiles has shape (%zd, %zd)";

}  // namespace

Place::Text Place::text() const {
    Text text;
    PyOS_snprintf(text.text, sizeof text.text, "%s%s[%lld, %lld]", prefix, grid, static_cast<long long>(row),
                  static_cast<long long>(column));
    return text;
}

bool Bank::check_tile(std::int64_t number, const Place& place) const {
    if (number < 0) {
        PyErr_Format(PyExc_IndexError, negative_tile_error, place.text().text,
                     static_cast<long long>(number));
        return false;
    }
    // base <= PY_SSIZE_T_MAX and number < 2**63: computed without overflow.
    const auto first =
        static_cast<unsigned __int128>(base) + static_cast<unsigned __int128>(number) * tile_bytes;
    if (first + tile_bytes > static_cast<unsigned __int128>(rom.size)) {
        PyErr_Format(PyExc_IndexError, tile_outside_rom_error, place.text().text,
                     static_cast<long long>(number), Decimal(first).text,
                     Decimal(first + tile_bytes - 1).text, rom.size, plural(rom.size));
        return false;
    }
    return true;
}

bool Bank::color_set(std::int64_t set, const Place& place, ColorSetPixels& pixels) const {
    if (set < 0) {
        PyErr_Format(PyExc_IndexError, negative_set_error, place.text().text, static_cast<long long>(set));
        return false;
    }
    const auto first = static_cast<unsigned __int128>(set) * color_set_bytes;
    if (first + color_set_bytes > static_cast<unsigned __int128>(colors.size)) {
        PyErr_Format(PyExc_IndexError, set_outside_colors_error, place.text().text,
                     static_cast<long long>(set), Decimal(first).text, Decimal(first + color_set_bytes).text,
                     colors.size, plural(colors.size));
        return false;
    }
    const std::uint8_t* bytes = colors.data + set * color_set_bytes;
    for (int k = 0; k < color_set_bytes; ++k) {
        if (!is_palette_index(bytes[k])) {
            PyErr_Format(PyExc_ValueError, set_not_palette_error, static_cast<long long>(set),
                         place.text().text, static_cast<long long>(set * color_set_bytes + k),
                         static_cast<int>(bytes[k]));
            return false;
        }
    }
    pixels = ColorSetPixels::of(bytes);
    return true;
}

bool check_flips(std::int64_t flips, const Place& place) {
    if (flips < 0 || flips > flip_bits) {
        PyErr_Format(PyExc_ValueError, flips_error, place.text().text, static_cast<long long>(flips));
        return false;
    }
    return true;
}

bool same_shape(const IndexGrid& grid, const IndexGrid& tiles, const char* name) {
    if (grid.rows == tiles.rows && grid.columns == tiles.columns) {
        return true;
    }
    PyErr_Format(PyExc_ValueError, shape_error, name, static_cast<Py_ssize_t>(grid.rows),
                 static_cast<Py_ssize_t>(grid.columns), static_cast<Py_ssize_t>(tiles.rows),
                 static_cast<Py_ssize_t>(tiles.columns));
    return false;
}

void visible_cells(std::int64_t at, npy_intp cells, npy_intp size, npy_intp& first, npy_intp& stop) {
    const __int128 lowest = -static_cast<__int128>(tile_size) + 1 - at;  // cell * 8 >= this
    const __int128 highest = static_cast<__int128>(size) - 1 - at;       // cell * 8 <= this
    const __int128 from = lowest <= 0 ? 0 : (lowest + tile_size - 1) / tile_size;
    const __int128 to = highest < 0 ? -1 : highest / tile_size;
    first = static_cast<npy_intp>(std::min<__int128>(from, cells));
    stop = static_cast<npy_intp>(std::clamp<__int128>(to + 1, first, cells));
}

}  // namespace pixmural
