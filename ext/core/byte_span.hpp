// The bytes an array's elements lie in, for telling whether two arrays may share memory.
#pragma once

#include <algorithm>
#include <cstddef>

namespace pixmural {

// The bytes from `first` to `last` (inclusive) that an array's elements lie in.
struct ByteSpan {
    const std::byte* first;
    const std::byte* last;

    bool overlaps(const ByteSpan& other) const { return first <= other.last && other.first <= last; }
};

// The span of a rows x columns array of `item`-byte elements at `data` (both counts at least
// 1), at any strides. Rows of adjacent elements are also one column of `columns * item` bytes.
inline ByteSpan span_of(const std::byte* data, std::ptrdiff_t rows, std::ptrdiff_t columns,
                        std::ptrdiff_t row_stride, std::ptrdiff_t column_stride, std::ptrdiff_t item) {
    const std::ptrdiff_t rows_span = (rows - 1) * row_stride, columns_span = (columns - 1) * column_stride;
    return {
        data + std::min<std::ptrdiff_t>(rows_span, 0) + std::min<std::ptrdiff_t>(columns_span, 0),
        data + std::max<std::ptrdiff_t>(rows_span, 0) + std::max<std::ptrdiff_t>(columns_span, 0) + item - 1};
}

}  // namespace pixmural
