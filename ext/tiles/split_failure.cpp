// The failures of split, with the texts callers see and the parts they are made of.
#include "tiles/split_failure.hpp"

#include <algorithm>

#include "core/tile_format.hpp"
#include "py/messages.hpp"
#include "py/owned_ref.hpp"
#include "py/process_state.hpp"

namespace pixmural {
namespace {

// Each message is made as a template first: "{place}" stands for where the failure is and
// "{colors}" for the name of the colors argument; the message is the template with those
// filled in as split's own callers read them.
constexpr const char* not_palette_color_error = "{place} is 0x%08X, not a palette colour";
// Two rounds fill a template: PyOS_snprintf replaces the % fields first, then str.format replaces
// the braces. Text put in by the first round must therefore hold no brace of its own, which is
// true of the colour lists, limits and area names used here.
constexpr const char* too_many_colors_error = "the cell at {place} has more than four colours: %s";
constexpr const char* no_background_error =
    "the cell at {place} has four colours (%s), none of them the background 0x%02X";
// The leading %s takes "the cell at " or "the area ", chosen by request.area in
// raise_split_failure.
constexpr const char* area_colors_error =
    "%s{place} has %d colours besides the background 0x%02X (%s), more than a colour set holds";
constexpr const char* area_fits_no_set_error =
    "%s{place} has colours %s besides the background 0x%02X, which no colour set of {colors} holds";
constexpr const char* needs_sets_error = "the picture needs %s%zu colour set%s, more than %s";
constexpr const char* needs_tiles_error = "the picture needs %zu tile%s, more than %s";
constexpr const char* given_sets_error = "{colors} holds %zu colour sets, more than %s";
// This one goes straight to PyErr_Format and skips str.format, so it has no brace fields, and its
// arguments must be Py_ssize_t to match %zd.
constexpr const char* out_of_memory_error =
    "not enough memory to split a picture of %zd x %zd pixels: its %zd cells are kept while it is split";
constexpr const char* colors_name = "colors";

constexpr const char* split_error_doc =
    "A picture that split cannot turn into tiles. A ValueError; its attributes say the same in parts:\n"
    "place, the pixels (top, left, bottom, right) where it failed, or None; template, the message with\n"
    "'{place}' and '{colors}' standing for the place and the name of the colors argument; limited,\n"
    "'tiles' or 'sets' when a limit was passed, else None; needed and limit, the count needed and the\n"
    "limit it passed (None unless limited).";

// "0x0F, 0x16, 0x27"
struct ColorList {
    // At two hex digits a colour, n colours take 6n - 2 characters and a terminator, so ten (58 +
    // 1) fit and eleven (64 + 1) do not.
    char text[64];
};

ColorList color_list(const SplitFailure& failure) {
    // Zeroed, so that a failure with no colours gives an empty string.
    ColorList list{};
    int used = 0;
    for (int k = 0; k < failure.color_count; ++k) {
        // PyOS_snprintf returns the length the text wanted, so `used` is the next write position
        // as long as the list fits: 0, then 4, 10, 16.
        used += PyOS_snprintf(list.text + used, sizeof list.text - static_cast<std::size_t>(used), "%s0x%02X",
                              k == 0 ? "" : ", ", failure.colors[k]);
    }
    return list;
}

// A place in the picture: pixels top to bottom - 1, left to right - 1.
struct Place {
    std::ptrdiff_t top = 0, left = 0, bottom = 0, right = 0;
};

// The block of `cells` cells a side at cell (row, column), clipped to the picture.
Place block_place(const PixelGeometry& picture, std::ptrdiff_t row, std::ptrdiff_t column, int cells) {
    // row and column count blocks of this size, not single cells. With a tile_size of 8, block (1,
    // 2) of 2 cells a side starts at pixel (16, 32) and would end at row 32; in a picture of 24
    // rows its bottom is cut to 24.
    const std::ptrdiff_t top = row * cells * tile_size, left = column * cells * tile_size;
    return {top, left, std::min<std::ptrdiff_t>(top + cells * tile_size, picture.rows),
            std::min<std::ptrdiff_t>(left + cells * tile_size, picture.columns)};
}

// "max_sets (3)" or "a map can number (256)".
struct LimitText {
    char text[64];
};

// `name` is read only when `given` is true; otherwise the limit is described as the map's own.
LimitText limit_text(const char* name, bool given, std::size_t limit) {
    LimitText text;
    if (given) {
        PyOS_snprintf(text.text, sizeof text.text, "%s (%zu)", name, limit);
    } else {
        PyOS_snprintf(text.text, sizeof text.text, "a map can number (%zu)", limit);
    }
    return text;
}

// What a SplitError carries besides its template.
struct ErrorParts {
    // Borrowed: it points at a variable of the caller, which must live until raise_split_error
    // returns.
    const Place* place = nullptr;
    const char* limited = nullptr;  // "tiles" or "sets", when the limit was passed
    // These reach Python only when `limited` is set; otherwise both attributes are None, whatever
    // is stored here.
    std::size_t needed = 0, limit = 0;
};

// "picture[3, 5]" for a pixel, "picture[16:24, 40:48]" for a block.
OwnedRef place_text(const Place& place) {
    // Size alone picks the form, so a block clipped down to one pixel is shown as a pixel too.
    if (place.bottom - place.top == 1 && place.right - place.left == 1) {
        return OwnedRef::steal(PyUnicode_FromFormat("picture[%zd, %zd]", place.top, place.left));
    }
    return OwnedRef::steal(
        PyUnicode_FromFormat("picture[%zd:%zd, %zd:%zd]", place.top, place.bottom, place.left, place.right));
}

// An empty result means that making the integer failed, with its exception set; None means that
// there is no value to report.
OwnedRef size_or_none(bool given, std::size_t value) {
    return given ? OwnedRef::steal(PyLong_FromSize_t(value)) : OwnedRef::ref(Py_None);
}

// Sets the SplitError of the message template `text` and `parts`. Always null.
PyObject* raise_split_error(const char* text, const ErrorParts& parts) {
    OwnedRef template_text = OwnedRef::steal(PyUnicode_FromString(text));
    OwnedRef place = parts.place != nullptr
                         ? OwnedRef::steal(Py_BuildValue("(nnnn)", parts.place->top, parts.place->left,
                                                         parts.place->bottom, parts.place->right))
                         : OwnedRef::ref(Py_None);
    // A message without a place still gets the keyword, as an empty string: str.format ignores
    // keywords its template does not use, so one call serves both kinds.
    OwnedRef shown = parts.place != nullptr ? place_text(*parts.place) : OwnedRef::steal(PyUnicode_FromString(""));
    OwnedRef colors = OwnedRef::steal(PyUnicode_FromString(colors_name));
    // Whichever call failed has set its own exception, so returning null here reports that one
    // instead of a SplitError.
    if (!template_text || !place || !shown || !colors) {
        return nullptr;
    }
    // str.format on a str of our own: no code of the caller's runs.
    OwnedRef format = OwnedRef::steal(PyObject_GetAttrString(template_text.get(), "format"));
    OwnedRef empty = OwnedRef::steal(PyTuple_New(0));
    // "O" takes new references, so `shown` and `colors` stay owned by this function and are
    // released at its end.
    OwnedRef keywords = OwnedRef::steal(Py_BuildValue("{sOsO}", "place", shown.get(), "colors", colors.get()));
    if (!format || !empty || !keywords) {
        return nullptr;
    }
    OwnedRef message = OwnedRef::steal(PyObject_Call(format.get(), empty.get(), keywords.get()));
    if (!message) {
        return nullptr;
    }
    // The instance is made before it is raised, so that the attributes can be set on it first. Its
    // null check waits for the condition below, which tests each object before the first attribute
    // is set.
    OwnedRef error = OwnedRef::steal(PyObject_CallOneArg(process_state.split_error_type, message.get()));
    const bool limited = parts.limited != nullptr;
    OwnedRef limited_name = limited ? OwnedRef::steal(PyUnicode_FromString(parts.limited)) : OwnedRef::ref(Py_None);
    OwnedRef needed = size_or_none(limited, parts.needed), limit = size_or_none(limited, parts.limit);
    if (!error || !limited_name || !needed || !limit ||
        PyObject_SetAttrString(error.get(), "place", place.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "template", template_text.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "limited", limited_name.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "needed", needed.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "limit", limit.get()) < 0) {
        return nullptr;
    }
    // PyErr_SetObject takes its own reference to the instance, so `error` may drop its one on
    // return.
    PyErr_SetObject(process_state.split_error_type, error.get());
    return nullptr;
}

}  // namespace

bool make_split_error(PyObject* module, const char* qualified_name) {
    // Room for a qualified name of 84 characters besides ".SplitError" and the terminator;
    // PyOS_snprintf would cut a longer one. PyErr_NewExceptionWithDoc needs the dotted form to
    // tell the module from the class name.
    char name[96];
    PyOS_snprintf(name, sizeof name, "%s.SplitError", qualified_name);
    OwnedRef type = OwnedRef::steal(PyErr_NewExceptionWithDoc(name, split_error_doc, PyExc_ValueError, nullptr));
    if (!type || PyModule_AddObjectRef(module, "SplitError", type.get()) < 0) {
        return false;
    }
    // PyModule_AddObjectRef takes its own reference, so the one held here passes to process_state.
    // Storing it last keeps the earlier type in place if adding fails, and Py_XSETREF releases
    // that type when the step is repeated. raise_split_error calls this type, so it must be set
    // before any failure is raised.
    Py_XSETREF(process_state.split_error_type, type.release());
    return true;
}

// Failures tied to a spot in the picture fill `place` and leave the switch by break, to share the
// return at the end. The two count failures return from inside it, with no place but with the
// limit that was passed. What failure.row and failure.column count depends on the fault: pixels,
// cells or areas.
PyObject* raise_split_failure(const SplitFailure& failure, const SplitRequest& request, bool tiles_limited,
                              bool sets_limited) {
    const PixelGeometry& picture = request.picture;
    const char* area_name = request.area == 1 ? "the cell at " : "the area ";
    char text[400];
    ErrorParts parts;
    Place place;
    switch (failure.fault) {
        case SplitFault::not_palette_color:
            // Row and column are pixel coordinates here, so the place is one pixel: (3, 5) becomes
            // (3, 5, 4, 6).
            place = {failure.row, failure.column, failure.row + 1, failure.column + 1};
            PyOS_snprintf(text, sizeof text, not_palette_color_error, static_cast<unsigned>(failure.pixel));
            break;
        case SplitFault::too_many_colors:
            place = block_place(picture, failure.row, failure.column, 1);
            // The temporary ColorList lives until the end of this statement, long enough for
            // PyOS_snprintf to copy its text.
            PyOS_snprintf(text, sizeof text, too_many_colors_error, color_list(failure).text);
            break;
        case SplitFault::no_background:
            place = block_place(picture, failure.row, failure.column, 1);
            PyOS_snprintf(text, sizeof text, no_background_error, color_list(failure).text, failure.background);
            break;
        case SplitFault::too_many_area_colors:
            // Row and column count areas here, so block_place must get the same area size they
            // were counted in.
            place = block_place(picture, failure.row, failure.column, request.area);
            PyOS_snprintf(text, sizeof text, area_colors_error, area_name, failure.color_count, failure.background,
                          color_list(failure).text);
            break;
        case SplitFault::area_fits_no_set:
            place = block_place(picture, failure.row, failure.column, request.area);
            PyOS_snprintf(text, sizeof text, area_fits_no_set_error, area_name, color_list(failure).text,
                          failure.background);
            break;
        case SplitFault::too_many_sets:
            // With sets given by the caller, the message speaks of what {colors} holds rather than
            // of what the picture needs.
            if (request.colors != nullptr) {
                PyOS_snprintf(text, sizeof text, given_sets_error, failure.needed,
                              limit_text("max_sets", true, request.max_sets).text);
                parts = {nullptr, sets_limited ? "sets" : nullptr, failure.needed, request.max_sets};
            } else {
                // With at_least, the count is only a lower bound, so the map's limit is named even
                // if max_sets was given, and `limited`, `needed` and `limit` are None on the
                // exception.
                const bool limit_given = sets_limited && !failure.at_least;
                // A lower bound of 5 reads "more than 4 colour sets". The bound must be at least
                // 1, or the unsigned subtraction wraps.
                const std::size_t needed = failure.at_least ? failure.needed - 1 : failure.needed;
                const std::size_t limit = limit_given ? request.max_sets : static_cast<std::size_t>(max_color_sets);
                PyOS_snprintf(text, sizeof text, needs_sets_error, failure.at_least ? "more than " : "", needed,
                              plural(static_cast<long long>(needed)), limit_text("max_sets", limit_given, limit).text);
                parts = {nullptr, limit_given ? "sets" : nullptr, failure.needed, limit};
            }
            return raise_split_error(text, parts);
        case SplitFault::too_many_tiles: {
            // max_tiles is blamed only when it is stricter than the map. If max_tile_numbers is
            // 256, a max_tiles of 200 gives "max_tiles (200)", while 256 or 300 gives "a map can
            // number (256)" and leaves `limited` None.
            const bool limit_given =
                tiles_limited && request.max_tiles < static_cast<std::size_t>(max_tile_numbers);
            const std::size_t limit = limit_given ? request.max_tiles : static_cast<std::size_t>(max_tile_numbers);
            PyOS_snprintf(text, sizeof text, needs_tiles_error, failure.needed,
                          plural(static_cast<long long>(failure.needed)),
                          limit_text("max_tiles", limit_given, limit).text);
            return raise_split_error(text, {nullptr, limit_given ? "tiles" : nullptr, failure.needed, limit});
        }
        // A call without a fault is a mistake in the calling code, not in the picture, hence
        // SystemError rather than SplitError.
        case SplitFault::none: PyErr_SetString(PyExc_SystemError, "split failed without a reason"); return nullptr;
    }
    // Set only on this path, since a non-null pointer is what makes raise_split_error report a
    // place; `place` outlives the call below.
    parts.place = &place;
    return raise_split_error(text, parts);
}

PyObject* raise_too_many_given_sets(std::size_t count) {
    char text[200];
    // The name is empty because limit_text does not read it here. Empty ErrorParts leave place,
    // limited, needed and limit as None.
    PyOS_snprintf(text, sizeof text, given_sets_error, count, limit_text("", false, max_color_sets).text);
    return raise_split_error(text, {});
}

PyObject* raise_split_out_of_memory(const PixelGeometry& picture) {
    // Width comes before height in the text, so columns go first. Cells are counted in whole
    // tiles: with a tile_size of 8, 256 x 240 pixels make 30 * 32 = 960.
    PyErr_Format(PyExc_MemoryError, out_of_memory_error, static_cast<Py_ssize_t>(picture.columns),
                 static_cast<Py_ssize_t>(picture.rows),
                 static_cast<Py_ssize_t>((picture.rows / tile_size) * (picture.columns / tile_size)));
    return nullptr;
}

}  // namespace pixmural
