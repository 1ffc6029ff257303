#pragma once
// Two PNG pictures compared as a reviewer would: the pixels that differ in some channel by more
// than a few steps of edge smoothing, which library builds may draw differently.
#include <cairo.h>

#include <cstdint>
#include <string>

namespace kxtest {

// The count of such pixels; -1 when a file cannot be read or the sizes differ.
inline int differingPixels(const std::string& a, const std::string& b, int tolerance = 8)
{
    cairo_surface_t* first = cairo_image_surface_create_from_png(a.c_str());
    cairo_surface_t* second = cairo_image_surface_create_from_png(b.c_str());
    int differing = -1;
    if (cairo_surface_status(first) == CAIRO_STATUS_SUCCESS && cairo_surface_status(second) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_width(first) == cairo_image_surface_get_width(second) &&
        cairo_image_surface_get_height(first) == cairo_image_surface_get_height(second)) {
        differing = 0;
        for (int y = 0; y < cairo_image_surface_get_height(first); ++y) {
            const auto* p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(first) +
                                                              y * cairo_image_surface_get_stride(first));
            const auto* q = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(second) +
                                                              y * cairo_image_surface_get_stride(second));
            for (int x = 0; x < cairo_image_surface_get_width(first); ++x)
                for (int shift = 0; shift < 32; shift += 8) {
                    const int d = static_cast<int>((p[x] >> shift) & 0xFF) - static_cast<int>((q[x] >> shift) & 0xFF);
                    if (d > tolerance || d < -tolerance) {
                        ++differing;
                        break;
                    }
                }
        }
    }
    cairo_surface_destroy(first);
    cairo_surface_destroy(second);
    return differing;
}

} // namespace kxtest
