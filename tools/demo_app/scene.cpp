/*
 * Computes the demo's pictures as four-byte pixels, from the arguments alone. Each picture has a
 * function that gives the colour of a pixel and a renderer that fills the caller's memory,
 * stepping rowPitch bytes from row to row. The panel and overlay renderers call their pixel
 * function, but RenderEye paints in layers of its own, so a change to the eye's drawing has to be
 * made both there and in EyePixel. The two share LayOut and the cell helpers, and Store puts
 * colours into the requested byte order. ReadFrameCode turns the drawn cells back into a number.
 */
#include "scene.h"

#include <algorithm>
#include <cstring>

namespace kestrovix_demo {

namespace {

// 5 x 7 glyphs, one row a byte, the leftmost column in bit 4.
struct Glyph {
    char character;
    std::uint8_t rows[7];
};

// Holds the letters of the texts drawn here and no others; a character without a glyph is left
// blank. In 'T', 0x1F lights all five columns and 0x04 the middle one.
constexpr Glyph kGlyphs[] = {
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
};

constexpr std::uint32_t kGlyphColumns = 5;
constexpr std::uint32_t kGlyphRows = 7;
constexpr std::uint32_t kGlyphAdvance = 6;  // columns, with the gap

const Glyph* FindGlyph(char character) {
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.character == character) return &glyph;
    }
    return nullptr;
}

// Drops the gap after the last letter: "LEFT" at scale 2 is 4 * 6 * 2 - 2 = 46 pixels wide. The
// text must not be empty, or the unsigned subtraction wraps.
std::uint32_t TextWidth(const char* text, std::uint32_t scale) {
    return static_cast<std::uint32_t>(std::strlen(text)) * kGlyphAdvance * scale - scale;
}

// Whether (x, y) is lit in `text` drawn `scale` times enlarged from (left, top).
bool IsTextPixel(const char* text, std::uint32_t scale, std::uint32_t left, std::uint32_t top, std::uint32_t x,
                 std::uint32_t y) {
    // Has to come before the subtractions below, which would wrap for a pixel left of or above the
    // text.
    if (x < left || y < top) return false;
    const std::uint32_t column = (x - left) / scale;
    const std::uint32_t row = (y - top) / scale;
    if (row >= kGlyphRows) return false;
    const std::size_t index = column / kGlyphAdvance;
    if (index >= std::strlen(text)) return false;
    const std::uint32_t glyphColumn = column % kGlyphAdvance;
    if (glyphColumn >= kGlyphColumns) return false;
    const Glyph* glyph = FindGlyph(text[index]);
    // Column 0 reads bit 4 and column 4 reads bit 0.
    return glyph != nullptr && (glyph->rows[row] >> (kGlyphColumns - 1 - glyphColumn) & 1u) != 0;
}

// The product is taken in 32 bits and the division rounds down: 215 * 3 / 5 gives 129.
std::uint8_t Scale(std::uint8_t value, std::uint32_t numerator, std::uint32_t denominator) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, value * numerator / denominator));
}

void Store(const Rgba8& colour, ChannelOrder order, std::uint8_t* pixel) {
    pixel[0] = order == ChannelOrder::Rgba ? colour.r : colour.b;
    pixel[1] = colour.g;
    pixel[2] = order == ChannelOrder::Rgba ? colour.b : colour.r;
    pixel[3] = colour.a;
}

constexpr Rgba8 kWhite = {255, 255, 255, 255};
constexpr Rgba8 kBlack = {0, 0, 0, 255};

// Where the parts of an eye's picture lie, for its size and frame.
struct EyeLayout {
    const char* label;
    std::uint32_t labelScale;
    std::uint32_t labelLeft;
    std::uint32_t labelTop;
    Rgba8 hue;
    std::uint32_t cell;
    std::uint64_t phase;  // the checkerboard's shift, to the right
};

// For a 960 x 600 picture the label scale is 10, the label's top is 600 - 10 * 11 = 490 and a cell
// is 80 pixels. The label is 70 pixels high, which leaves 40 below it. The std::min calls keep the
// unsigned subtractions from wrapping when the picture is smaller than the label.
EyeLayout LayOut(Eye eye, std::uint64_t frame, std::uint32_t width, std::uint32_t height) {
    EyeLayout layout = {};
    layout.label = eye == Eye::Left ? "LEFT" : "RIGHT";
    layout.labelScale = std::max<std::uint32_t>(2, height / 60);
    layout.labelLeft = (width - std::min(width, TextWidth(layout.label, layout.labelScale))) / 2;
    layout.labelTop = height - std::min(height, layout.labelScale * (kGlyphRows + 4));
    // Blue for the left eye, orange for the right.
    layout.hue = eye == Eye::Left ? Rgba8{40, 120, 215, 255} : Rgba8{225, 110, 40, 255};
    // The minimum also keeps the cell from being 0 in pictures narrower than 12 pixels, as it is a
    // divisor later. The board repeats every two cells, so the phase is kept below that: with
    // cells of 80, frame 60 gives 180 % 160 = 20.
    layout.cell = std::max<std::uint32_t>(8, width / 12);
    // 3 pixels a frame.
    layout.phase = (frame * 3) % (2ull * layout.cell);
    return layout;
}

// The row's colour in the light cells, lighter towards the top.
Rgba8 LightCell(const EyeLayout& layout, std::uint32_t y, std::uint32_t height) {
    // Runs from 255 in the top row down to about 160 at the bottom; at half of 600 rows it is 160
    // + 47 = 207. The height must not be 0.
    const std::uint32_t shade = 160 + 95 * (height - y) / height;
    return {Scale(layout.hue.r, shade, 255), Scale(layout.hue.g, shade, 255), Scale(layout.hue.b, shade, 255), 255};
}

Rgba8 DarkCell(const Rgba8& light) { return {Scale(light.r, 3, 5), Scale(light.g, 3, 5), Scale(light.b, 3, 5), 255}; }

// The checkerboard cell that column x falls in, counted from a cell left of
// the picture so that the count never goes below zero.
std::uint64_t CellColumn(const EyeLayout& layout, std::uint32_t x) {
    // With cells of 80 and a phase of 20, columns 0 to 19 give 1 and column 20 gives 2, so a cell
    // edge lies at the phase. Adding two cells is enough because the phase stays below that.
    return (x + 2ull * layout.cell - layout.phase) / layout.cell;
}

bool IsDarkCell(const EyeLayout& layout, std::uint64_t cellColumn, std::uint32_t y) {
    return (cellColumn + y / layout.cell) % 2 == 0;
}

bool IsFrameCode(std::uint32_t x, std::uint32_t y) {
    return y >= kFrameCodeTop && y < kFrameCodeTop + kFrameCodeCell && x >= kFrameCodeLeft &&
           x < kFrameCodeLeft + kFrameCodeBits * kFrameCodeCell;
}

// Column x must lie within the code, as IsFrameCode checks; columns 12 to 17 give bit 0 and 18 to
// 23 give bit 1.
bool FrameCodeBit(std::uint64_t frame, std::uint32_t x) { return (frame >> ((x - kFrameCodeLeft) / kFrameCodeCell) & 1u) != 0; }

// Cuts the square off at the right and bottom edges, so labels and code cells that do not fit a
// small picture write nothing outside it.
void FillRectangle(std::uint8_t* pixels, std::size_t rowPitch, std::uint32_t width, std::uint32_t height,
                   std::uint32_t left, std::uint32_t top, std::uint32_t size, const std::uint8_t (&stored)[4]) {
    for (std::uint32_t y = top; y < std::min(height, top + size); ++y) {
        std::uint8_t* row = pixels + y * rowPitch;
        for (std::uint32_t x = left; x < std::min(width, left + size); ++x) std::memcpy(row + 4 * x, stored, 4);
    }
}

}  // namespace

Rgba8 EyePixel(Eye eye, std::uint64_t frame, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height) {
    // The tests run from the topmost layer down: code, label, board. RenderEye paints the same
    // layers in the opposite order, so where they overlap both give the same colour.
    if (IsFrameCode(x, y)) return FrameCodeBit(frame, x) ? kWhite : kBlack;
    const EyeLayout layout = LayOut(eye, frame, width, height);
    if (IsTextPixel(layout.label, layout.labelScale, layout.labelLeft, layout.labelTop, x, y)) return kWhite;
    const Rgba8 light = LightCell(layout, y, height);
    return IsDarkCell(layout, CellColumn(layout, x), y) ? DarkCell(light) : light;
}

// Draws what EyePixel describes, a run of equal pixels at a time.
void RenderEye(Eye eye, std::uint64_t frame, std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
               std::size_t rowPitch, ChannelOrder order) {
    const EyeLayout layout = LayOut(eye, frame, width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + y * rowPitch;
        const Rgba8 light = LightCell(layout, y, height);
        std::uint8_t lightStored[4];
        std::uint8_t darkStored[4];
        Store(light, order, lightStored);
        Store(DarkCell(light), order, darkStored);
        std::uint32_t x = 0;
        while (x < width) {
            const std::uint64_t cellColumn = CellColumn(layout, x);
            // Undoes CellColumn to find the first column of the next cell: with cells of 80 and a
            // phase of 20, cell 1 ends at 2 * 80 + 20 - 160 = 20. The result is greater than x, so
            // each pass of the loop moves on.
            const std::uint64_t cellEnd = (cellColumn + 1) * layout.cell + layout.phase - 2ull * layout.cell;
            const auto runEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, cellEnd));
            const std::uint8_t* stored = IsDarkCell(layout, cellColumn, y) ? darkStored : lightStored;
            for (; x < runEnd; ++x) std::memcpy(row + 4 * x, stored, 4);
        }
    }
    std::uint8_t white[4];
    std::uint8_t black[4];
    Store(kWhite, order, white);
    Store(kBlack, order, black);
    const std::size_t labelLength = std::strlen(layout.label);
    for (std::size_t index = 0; index < labelLength; ++index) {
        const Glyph* glyph = FindGlyph(layout.label[index]);
        for (std::uint32_t glyphRow = 0; glyph != nullptr && glyphRow < kGlyphRows; ++glyphRow) {
            for (std::uint32_t glyphColumn = 0; glyphColumn < kGlyphColumns; ++glyphColumn) {
                if ((glyph->rows[glyphRow] >> (kGlyphColumns - 1 - glyphColumn) & 1u) == 0) continue;
                const auto column = static_cast<std::uint32_t>(index) * kGlyphAdvance + glyphColumn;
                FillRectangle(pixels, rowPitch, width, height, layout.labelLeft + column * layout.labelScale,
                              layout.labelTop + glyphRow * layout.labelScale, layout.labelScale, white);
            }
        }
    }
    // Drawn last so that nothing covers it. Zero bits are painted black too, since the board's
    // green would otherwise show through and could be read as a one.
    for (std::uint32_t bit = 0; bit < kFrameCodeBits; ++bit) {
        const std::uint32_t left = kFrameCodeLeft + bit * kFrameCodeCell;
        FillRectangle(pixels, rowPitch, width, height, left, kFrameCodeTop, kFrameCodeCell,
                      FrameCodeBit(frame, left) ? white : black);
    }
}

Rgba8 PanelPixel(std::uint32_t x, std::uint32_t y) {
    constexpr std::uint32_t border = 8;
    if (x < border || y < border || x >= kPanelWidth - border || y >= kPanelHeight - border) {
        return {235, 235, 240, 255};
    }
    // At this scale "KESTROVIX" is 265 pixels wide and starts at column 27, "MIRROR" is 175 wide
    // and starts at 72. They fill rows 30 to 64 and 85 to 119, clear of the bar that starts at
    // 145.
    constexpr std::uint32_t textScale = 5;
    if (IsTextPixel("KESTROVIX", textScale, (kPanelWidth - TextWidth("KESTROVIX", textScale)) / 2, 30, x, y) ||
        IsTextPixel("MIRROR", textScale, (kPanelWidth - TextWidth("MIRROR", textScale)) / 2, 85, x, y)) {
        return {255, 255, 255, 255};
    }
    if (y >= 145 && y < 175 && x >= 24 && x < kPanelWidth - 24) return {250, 200, 40, 255};
    return {20, 28, 70, 255};
}

void RenderPanel(std::uint8_t* pixels, std::size_t rowPitch, ChannelOrder order) {
    for (std::uint32_t y = 0; y < kPanelHeight; ++y) {
        std::uint8_t* row = pixels + y * rowPitch;
        for (std::uint32_t x = 0; x < kPanelWidth; ++x) {
            Store(PanelPixel(x, y), order, row + 4 * x);
        }
    }
}

Rgba8 OverlayPixel(std::uint32_t y, std::uint32_t height) {
    // Multiplying before dividing keeps the fraction: a height of 600 gives rows 270 to 329.
    const bool inBand = y >= height * 9 / 20 && y < height * 11 / 20;
    return inBand ? Rgba8{188, 188, 188, 128} : Rgba8{0, 0, 0, 0};
}

void RenderOverlay(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t rowPitch,
                   ChannelOrder order) {
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t stored[4];
        // The colour depends on the row alone, so it is stored once and copied across.
        Store(OverlayPixel(y, height), order, stored);
        std::uint8_t* row = pixels + y * rowPitch;
        for (std::uint32_t x = 0; x < width; ++x) std::memcpy(row + 4 * x, stored, 4);
    }
}

std::uint32_t ReadFrameCode(const std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>& green) {
    std::uint32_t code = 0;
    for (std::uint32_t bit = 0; bit < kFrameCodeBits; ++bit) {
        // Samples the middle of each cell, away from edges that may have blurred: bit 0 at (15,
        // 15), bit 1 at (21, 15). With 24 bits the result starts again from 0 at frame 16777216.
        const std::uint32_t x = kFrameCodeLeft + bit * kFrameCodeCell + kFrameCodeCell / 2;
        if (green(x, kFrameCodeTop + kFrameCodeCell / 2) > 127) code |= 1u << bit;
    }
    return code;
}

}  // namespace kestrovix_demo
