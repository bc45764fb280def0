#pragma once
// Looking into elements and bins: caps and factory names as text, snapshots of an element's pads
// and the elements of one factory inside a bin.

#include "gst_helper/ref.hpp"

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <string>
#include <string_view>
#include <vector>

namespace vuq_roraravu_service_lib::gst_helper {

// GStreamer's text form of the caps; "NULL" for none.
std::string caps_text(GstCaps* caps);

// The name of the element's factory; "" for an element made without one.
std::string factory_name(GstElement* element);

// The element's src (sink) pads at this moment, in the element's order, taken under its object
// lock.
std::vector<Ref<GstPad>> src_pads_snapshot(GstElement* element);
std::vector<Ref<GstPad>> sink_pads_snapshot(GstElement* element);

// Every element inside `bin` at any depth, in the bin's iteration order; the walk starts again
// when the bin changes under it. Error: "Cannot iterate the elements of '{bin}'".
vuq_base::Result<std::vector<Ref<GstElement>>> elements_inside(GstBin* bin);

// The elements of that factory inside `bin` at any depth, in the bin's iteration order; the walk
// starts again when the bin changes under it. Error: "Cannot iterate the elements of '{bin}'".
vuq_base::Result<std::vector<Ref<GstElement>>> elements_of_factory(GstBin* bin, std::string_view factory);

// The first of them; empty when there is none.
Ref<GstElement> find_element_by_factory(GstBin* bin, std::string_view factory);

} // namespace vuq_roraravu_service_lib::gst_helper
