#pragma once
// Where the monitors lie inside a captured frame: the RandR CRTC rectangles of the X screen a
// video source captures, relative to the source's crop box, with the screen size as frame size.
//
//   auto regions = stream_geometry::source_regions(source);   // empty for non-screen sources
//
// Every call opens its own X connection and closes it before returning. The server's answers are
// waited for on a thread of its own, at most `kAnswerBound`: a display that is stopped (or behind a
// dead network) gives an error that names it, and the caller goes on.

#include "roraravu_common/configuration/version4/records.hpp"
#include "segmentation/geometry.hpp"
#include "vuq_base/error.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vuq_roraravu_service_lib::stream_geometry {

inline constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::stream_geometry";

// How long a look at a display's monitor layout may wait for its X server.
inline constexpr std::chrono::seconds kAnswerBound{5};

// Regions of the screen `source` captures: real ones for "vuqnvfbc" and a screen-capturing
// "ximagesrc", empty ones (no rects, size 0 x 0) for every other source and window captures.
vuq_base::Result<segmentation::geometry::Regions> source_regions(
    const roraravu_common::configuration::version4::source::Source& source);

// Rectangles of the usable CRTCs of the display's screen (the default display, from DISPLAY,
// without a name) with the screen size as frame size.
vuq_base::Result<segmentation::geometry::Regions> screen_regions(
    const std::optional<std::string>& display_name);

// Whether `error` of the two above says that the display did not answer within `kAnswerBound`: a
// capture of that display could not start either.
bool is_silent_display(const vuq_base::Error& error);

// "Regions { rects: [Rect { pos: Position { x: 0, y: 0 }, size: Size { .. } }], size: .. }".
std::string regions_debug_text(const segmentation::geometry::Regions& regions);

} // namespace vuq_roraravu_service_lib::stream_geometry
