#include "row_copies.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "worker_threads.h"

namespace standin {

namespace {

// Shared copies and fills go in stretches of rows taken in turn.
constexpr std::size_t kStretchBytes = std::size_t{1} << 20;

// Calls rows(first, count) for stretches of rows [0, rowCount) that together
// cover each row once, on the calling thread and, when the rows hold many
// bytes, on the workers too. Alone, the calling thread takes all rows at
// once, which memmove and memset do best.
template <class Rows>
void ShareRows(UINT rowCount, std::size_t rowBytes, const Rows& rows) {
    if (rowBytes * rowCount < kSharedCopyBytes || !WorkerThreads::Get().HasWorkers()) {
        rows(0, rowCount);
        return;
    }
    struct Shared {
        const Rows& rows;
        UINT rowCount;
        UINT stretchRows;
        std::atomic<UINT> next{0};

        static void Join(const void* context) {
            auto& shared = *static_cast<Shared*>(const_cast<void*>(context));
            for (UINT first = shared.next.fetch_add(shared.stretchRows); first < shared.rowCount;
                 first = shared.next.fetch_add(shared.stretchRows)) {
                shared.rows(first, std::min(shared.stretchRows, shared.rowCount - first));
            }
        }
    };
    Shared shared{rows, rowCount, static_cast<UINT>(std::max<std::size_t>(1, kStretchBytes / rowBytes))};
    WorkerThreads::Get().Run(&Shared::Join, &shared);
}

}  // namespace

void CopyRows(std::byte* destination, std::size_t destinationPitch, const std::byte* source, std::size_t sourcePitch,
              std::size_t rowBytes, UINT rowCount) {
    // Whole rows of equal pitch are one block, copied in large pieces.
    const bool block = rowBytes == destinationPitch && rowBytes == sourcePitch;
    ShareRows(rowCount, rowBytes, [&](UINT first, UINT count) {
        if (block) {
            std::memmove(destination + first * rowBytes, source + first * rowBytes, rowBytes * count);
            return;
        }
        for (UINT row = first; row < first + count; ++row) {
            std::memmove(destination + row * destinationPitch, source + row * sourcePitch, rowBytes);
        }
    });
}

// By memset where the pixel's bytes are all alike (a clear to transparent
// black), otherwise by writing the first row and copying it to the others.
void FillRows(std::byte* data, std::size_t rowPitch, std::size_t rowBytes, UINT rowCount, const std::byte* pixel,
              UINT pixelSize) {
    if (rowBytes == 0 || rowCount == 0) return;
    const bool block = rowPitch == rowBytes;
    if (std::all_of(pixel, pixel + pixelSize, [pixel](std::byte value) { return value == pixel[0]; })) {
        const int value = std::to_integer<int>(pixel[0]);
        ShareRows(rowCount, rowBytes, [&](UINT first, UINT count) {
            if (block) {
                std::memset(data + first * rowBytes, value, rowBytes * count);
                return;
            }
            for (UINT row = first; row < first + count; ++row) std::memset(data + row * rowPitch, value, rowBytes);
        });
        return;
    }
    for (std::size_t offset = 0; offset < rowBytes; offset += pixelSize) std::memcpy(data + offset, pixel, pixelSize);
    ShareRows(rowCount - 1, rowBytes, [&](UINT first, UINT count) {
        for (UINT row = first + 1; row <= first + count; ++row) std::memcpy(data + row * rowPitch, data, rowBytes);
    });
}

}  // namespace standin
