// Validation of pixel-array views (dimension count, element format and item size, with the
// messages callers see), checked element access, and the order in which blit takes its views.
#include "py/pixel_array.hpp"

#include "py/messages.hpp"
#include "py/owned_ref.hpp"

namespace pixmural {
namespace {

constexpr const char* element_type_name = "uint32_t";
constexpr const char* dimensions_error = "Buffer has wrong number of dimensions (expected %d, got %d)";
constexpr const char* big_endian_error = "Big-endian buffer not supported on little-endian compiler";
constexpr const char* dtype_mismatch_error = "Buffer dtype mismatch, expected %s%s%s but got %s";
constexpr const char* unexpected_character_error = "Unexpected format string character: '%c'";
constexpr const char* item_size_error =
    "Item size of buffer (%zd byte%s) does not match size of '%s' (%zd byte%s)";
constexpr const char* out_of_bounds_error = "Out of bounds on buffer access (axis %d)";
constexpr const char* changed_error =
    "%.200s changed while the call was being prepared (its memory was moved by Python code that "
    "the call ran); nothing was written";

constexpr int pixel_dimensions = 2;
constexpr Py_ssize_t pixel_size = 4;

// How the mismatch message names the type a format letter stands for; null for letters that
// are not element types at all.
const char* describe_type_letter(char letter, bool complex) {
    if (complex) {
        switch (letter) {
            case 'f': return "'complex float'";
            case 'd': return "'complex double'";
            case 'g': return "'complex long double'";
            default: return nullptr;
        }
    }
    switch (letter) {
        case '\0': return "end";
        case '?': return "'bool'";
        case 'c': return "'char'";
        case 'b': return "'signed char'";
        case 'B': return "'unsigned char'";
        case 'h': return "'short'";
        case 'H': return "'unsigned short'";
        case 'i': return "'int'";
        case 'I': return "'unsigned int'";
        case 'l': return "'long'";
        case 'L': return "'unsigned long'";
        case 'q': return "'long long'";
        case 'Q': return "'unsigned long long'";
        case 'f': return "'float'";
        case 'd': return "'double'";
        case 'g': return "'long double'";
        case 'T': return "a struct";
        case 'O': return "Python object";
        case 's':
        case 'p': return "a string";
        case 'P': return "a pointer";
        default: return nullptr;
    }
}

// Accepts exactly one native little-endian 4-byte unsigned integer: `I`, or `L` where it is
// 4 bytes, after an optional `@`, `=` or `<`. Structs report as "a struct" from their `T`;
// any character that cannot start or end a single element is reported as unexpected.
bool check_format(const char* format) {
    if (format == nullptr) {
        format = "B";  // the buffer protocol's meaning of a missing format
    }
    const char* cursor = format;
    bool standard_sizes = false;
    switch (*cursor) {
        case '>':
        case '!': PyErr_SetString(PyExc_ValueError, big_endian_error); return false;
        case '=':
        case '<':
            standard_sizes = true;
            ++cursor;
            break;
        case '@': ++cursor; break;
        default: break;
    }
    const bool complex = *cursor == 'Z';
    if (complex) {
        ++cursor;
    }
    const char letter = *cursor;
    const char* description = describe_type_letter(letter, complex);
    if (description == nullptr) {
        PyErr_Format(PyExc_ValueError, unexpected_character_error, letter == '\0' ? 'Z' : letter);
        return false;
    }
    const bool four_byte_unsigned =
        !complex && (letter == 'I' || (letter == 'L' && (standard_sizes || sizeof(unsigned long) == 4)));
    if (!four_byte_unsigned) {
        PyErr_Format(PyExc_ValueError, dtype_mismatch_error, "'", element_type_name, "'", description);
        return false;
    }
    if (cursor[1] != '\0') {
        PyErr_Format(PyExc_ValueError, unexpected_character_error, cursor[1]);
        return false;
    }
    return true;
}

// Address of element (row, column), or null with IndexError set. Negative indices are out of
// range; the column is checked first.
std::byte* checked_element(const PixelGeometry& geometry, Py_ssize_t row, Py_ssize_t column) {
    if (static_cast<std::size_t>(column) >= static_cast<std::size_t>(geometry.columns)) {
        PyErr_Format(PyExc_IndexError, out_of_bounds_error, 1);
        return nullptr;
    }
    if (static_cast<std::size_t>(row) >= static_cast<std::size_t>(geometry.rows)) {
        PyErr_Format(PyExc_IndexError, out_of_bounds_error, 0);
        return nullptr;
    }
    return geometry.at(row, column);
}

// Whether taking a view of `object` for `access` can run Python code: false only for NumPy's
// own arrays exported by NumPy itself without a write warning (a subclass may define
// __buffer__ in Python; other exporters are unknown).
bool export_may_run_python(PyObject* object, Access access) {
    if (!PyArray_Check(object)) {
        return true;
    }
    if (access == Access::write &&
        (static_cast<unsigned>(PyArray_FLAGS(reinterpret_cast<PyArrayObject*>(object))) &
         detail::numpy_warn_on_write) != 0) {
        return true;
    }
    const PyBufferProcs* own = PyArray_Type.tp_as_buffer;
    const PyBufferProcs* procs = Py_TYPE(object)->tp_as_buffer;
    return procs == nullptr || own == nullptr || procs->bf_getbuffer != own->bf_getbuffer;
}

}  // namespace

bool detail::check_array_argument_general(PyObject* object, const char* parameter, bool allow_none) {
    return (allow_none && object == Py_None) ||
           PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(process_state.ndarray_type)) ||
           raise_not_ndarray(object, parameter);
}

bool store_block_checked(const PixelGeometry& destination, const std::uint32_t* pixels, int rows,
                         int columns) {
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            std::byte* element = checked_element(destination, y, x);
            if (element == nullptr) {
                return false;
            }
            store_pixel(element, pixels[y * columns + x]);
        }
    }
    return true;
}

bool detail::acquire_source_and_destination_by_export(PyObject* source, PixelView& source_view,
                                                      PyObject* destination, PixelView& destination_view) {
    // A source view taken on the field path holds nothing: taking it again reads its fields
    // after the destination's export.
    if (!export_may_run_python(destination, Access::write) || export_may_run_python(source, Access::read)) {
        if (!source_view.acquire(source, Access::read) ||
            !destination_view.acquire(destination, Access::write)) {
            return false;
        }
    } else {
        // Only the destination's export can run Python code: take it while nothing else is held.
        StashedError destination_error;
        if (!destination_view.acquire(destination, Access::write)) {
            destination_error = StashedError::take();
        }
        if (!source_view.acquire(source, Access::read)) {
            return false;
        }
        if (destination_error) {
            destination_error.restore();
            return false;
        }
    }
    return source_view.unchanged("source") && destination_view.unchanged("destination");
}

bool PixelView::raise_changed(const char* parameter) {
    PyErr_Format(PyExc_RuntimeError, changed_error, parameter);
    return false;
}

bool PixelView::acquire_by_export(PyObject* object, Access access) {
    geometry_ = PixelGeometry{};
    array_ = nullptr;
    if (object == Py_None) {
        return true;
    }
    const int flags = PyBUF_STRIDES | PyBUF_FORMAT | (access == Access::write ? PyBUF_WRITABLE : 0);
    if (PyObject_GetBuffer(object, &buffer_, flags) < 0) {
        return false;
    }
    held_ = true;
    if (buffer_.ndim != pixel_dimensions) {
        PyErr_Format(PyExc_ValueError, dimensions_error, pixel_dimensions, buffer_.ndim);
        release();
        return false;
    }
    if (!check_format(buffer_.format)) {
        release();
        return false;
    }
    if (buffer_.itemsize != pixel_size) {
        PyErr_Format(PyExc_ValueError, item_size_error, buffer_.itemsize, buffer_.itemsize > 1 ? "s" : "",
                     element_type_name, pixel_size, "s");
        release();
        return false;
    }
    geometry_.data = static_cast<std::byte*>(buffer_.buf);
    geometry_.rows = buffer_.shape[0];
    geometry_.columns = buffer_.shape[1];
    geometry_.row_stride = buffer_.strides[0];
    geometry_.column_stride = buffer_.strides[1];
    // Recorded after the export returned: whatever Python code it ran has run.
    if (PyArray_Check(object)) {
        array_ = reinterpret_cast<PyArrayObject*>(object);
        access_ = access;
        from_fields_ = false;
        recorded_ = ArrayLayout::of(array_, access);
    }
    return true;
}

void PixelView::release() {
    held_ = false;
    PyBuffer_Release(&buffer_);
    geometry_ = PixelGeometry{};
}

}  // namespace pixmural
