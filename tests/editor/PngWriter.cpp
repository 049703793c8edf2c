/*
 * Encodes rows of already packed PNG sample bytes into an in-memory PNG through libpng's writer.
 * writePng turns the layout's flat palette and transparency fields into libpng structures and row
 * pointers. writePlain then creates the write struct, routes the output into the caller's vector
 * through append, and writes the whole image with one png_write_png call. libpng reports errors by
 * longjmp back to writePlain's setjmp, where both structs are destroyed and false is answered.
 */
#include "PngWriter.h"

#include <png.h>

#include <csetjmp>

namespace {

// The io pointer is the vector given to png_set_write_fn, so chunks are appended in the order
// libpng emits them.
void append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// There is nothing to flush, because the output lives in memory.
void flush(png_structp) {}

// Only plain data in the frame that setjmp returns to.
bool writePlain(const PngLayout* layout, png_bytepp rows, png_colorp palette, int entries,
                png_color_16p trans, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp answers nonzero when a later libpng call in this function longjmps on an error.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append, flush);
  png_set_IHDR(png, info, layout->width, layout->height, layout->depth, layout->colourType,
               layout->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // With no palette entries, no PLTE chunk is set.
  if (entries > 0) png_set_PLTE(png, info, palette, entries);
  // Palette alpha takes precedence over a gray or colour key.
  if (!layout->paletteAlpha.empty())
    png_set_tRNS(png, info, layout->paletteAlpha.data(), static_cast<int>(layout->paletteAlpha.size()),
                 nullptr);
  else if (trans != nullptr)
    png_set_tRNS(png, info, nullptr, 0, trans);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writePng(const PngLayout& layout, const std::vector<std::vector<uint8_t>>& rows,
              std::vector<uint8_t>* out) {
  std::vector<png_bytep> pointers;
  for (const auto& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
  std::vector<png_color> palette;
  // Trailing bytes that do not make a full r, g, b triple are dropped. For example, 7 bytes give 2
  // entries.
  for (size_t i = 0; i + 2 < layout.palette.size(); i += 3)
    palette.push_back(png_color{layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
  png_color_16 trans{};
  png_color_16p transPointer = nullptr;
  // A gray key wins over an RGB key. A value of -1 in either means no key.
  if (layout.transparentGray >= 0) {
    trans.gray = static_cast<png_uint_16>(layout.transparentGray);
    transPointer = &trans;
  } else if (layout.transparentRgb[0] >= 0) {
    trans.red = static_cast<png_uint_16>(layout.transparentRgb[0]);
    trans.green = static_cast<png_uint_16>(layout.transparentRgb[1]);
    trans.blue = static_cast<png_uint_16>(layout.transparentRgb[2]);
    transPointer = &trans;
  }
  out->clear();
  return writePlain(&layout, pointers.data(), palette.data(), static_cast<int>(palette.size()),
                    transPointer, out);
}
