#pragma once
// One-time initialisation of the segmentation library and a caps helper for encoders.

#include "vuq_base/error.hpp"

#include <memory>
#include <optional>

typedef struct _GstCaps GstCaps;
typedef struct _GstElement GstElement;

namespace segmentation::misc {

// Loads the library's catalogue on the first call; any number of calls, from any thread.
vuq_base::Result<void> init();

struct CapsUnref {
    void operator()(GstCaps* caps) const;
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// Progressive "video/x-raw" caps (ANY features) when the element's "sink" template can take them,
// none when it cannot; an error when the element's class has no "sink" template.
vuq_base::Result<std::optional<CapsPtr>> encoder_need_interlace_caps(GstElement* element);

} // namespace segmentation::misc
