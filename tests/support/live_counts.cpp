#include "support/live_counts.h"

#include "standin/d3d11_control.h"
#include "standin/d3d12_control.h"
#include "standin/kernel_control.h"

namespace kestrovix_test {

void PrintTo(const LiveCounts& counts, std::ostream* stream) {
    *stream << "{d3d11 " << counts.d3d11 << ", d3d12 " << counts.d3d12 << ", handles " << counts.handles
            << ", views " << counts.views << "}";
}

LiveCounts CountLiveObjects() {
    // Filled by position: this order must match the fields of LiveCounts.
    return {standin::d3d11::LiveObjectCount(), standin::d3d12::LiveObjectCount(), standin::kernel::OpenHandleCount(),
            standin::kernel::MappedViewCount()};
}

}  // namespace kestrovix_test
