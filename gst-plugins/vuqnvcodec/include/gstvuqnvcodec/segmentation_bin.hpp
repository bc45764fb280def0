#pragma once
// The inside of a segmented encoder bin, built once its input caps are known: a capsfilter and a
// tee when the frame is cut, then one chain per region
//
//   queue → [taginject → [videocrop → vuqnvcopyasync]] → [vuqnvcompare → vuqcomparesync →
//   vuqfixframerate] → inner encoder
//
// whose encoder output leaves on "src" (region 0) or on "src_N" (region N). The blocks below are
// the steps of that building; each fails with a text naming what it worked on, above GStreamer's
// own reason, and undoes nothing (what was added to the bin stays there).

#include <gstvuqnvcodec/common.hpp>

#include <segmentation/geometry.hpp>
#include <vuq_base/error.hpp>

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gstvuqnvcodec::common {

struct ElementUnref {
    void operator()(GstElement* element) const {
        if (element != nullptr) gst_object_unref(element);
    }
};
using ElementRef = std::unique_ptr<GstElement, ElementUnref>;

// A new element of the factory with the framework's default name; owned (not floating).
vuq_base::Result<ElementRef> make_element(const char* factory_name);
// A new inner encoder from the factory found at the bin's building.
vuq_base::Result<ElementRef> make_encoder(GstElementFactory* factory);

vuq_base::Result<void> add_to_bin(GstBin* bin, GstElement* element);
// Adds the elements in order and stops at the first that cannot be added.
vuq_base::Result<void> add_all_to_bin(GstBin* bin, std::span<GstElement* const> elements);
// With any free compatible pads, or pads requested where an element has no free one.
vuq_base::Result<void> link_pair(GstElement* upstream, GstElement* downstream);
// Each element to the next; stops at the first pair that cannot be linked.
vuq_base::Result<void> link_chain(std::span<GstElement* const> elements);

// "GEOMETRY=WxH+X+Y", with ",SOURCE_ID=(string)N" when there is a source id.
std::string region_tags(const segmentation::geometry::Rect& region, std::optional<std::uint64_t> source_id);

struct CropEdges {
    gint left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const CropEdges&) const = default;
};
// What videocrop takes away around the region in a frame of `input`.
CropEdges region_crop(const segmentation::geometry::Rect& region, segmentation::geometry::Size input);

// video/x-raw(ANY) of exactly that size.
GstCaps* input_caps(segmentation::geometry::Size input);

// Sets the target of the bin's always ghost pad of that direction ("sink" or "src"); no pad
// clears it.
vuq_base::Result<void> set_ghost_target(GstElement* bin, GstPadDirection side, GstPad* target);
// A ghost pad "src_<index>" of the "src_%u" template with `target`, added to the bin.
vuq_base::Result<void> add_src_pad(GstElement* bin, unsigned index, GstPad* target);
vuq_base::Result<void> sync_children(GstBin* bin);

// Sends a force-key-unit request that reaches an encoder's output from downstream on past the
// encoder, out of its input (`target`), towards the frame compare; the request itself goes on
// into the encoder too.
void add_force_key_unit_forwarding(GstPad* probed, GstPad* target);
GstPadProbeReturn forward_force_key_unit(GstPad* pad, GstPadProbeInfo* info, gpointer target);

// The pixel share of each region in all regions, in order.
std::vector<double> region_shares(std::span<const segmentation::geometry::Rect> regions);

// The size of the first structure's "width" and "height"; 0×0 when either is missing.
segmentation::geometry::Size caps_size(const GstCaps* caps);

// Whether the caps' first structure carries CUDA memory.
bool caps_in_cuda_memory(const GstCaps* caps);

// Builds the bin's inside behind `typefind` for input of `size`, in CUDA memory or not; the inner
// encoders come from the factory of that name and are set up by `settings`.
vuq_base::Result<void> build_segmentation_bin(GstBin* bin, GstElement* typefind, segmentation::geometry::Size size,
                                              bool cuda_input, const char* encoder_factory_name,
                                              const SegmentationBuilder& settings);

} // namespace gstvuqnvcodec::common
