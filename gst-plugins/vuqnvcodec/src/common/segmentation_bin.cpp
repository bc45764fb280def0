// The inside of a bin, built once the input caps are known: the frame is cut into regions that one
// inner encoder can take, and each region gets its own chain ending in its own inner encoder.

#include "holders.hpp"

#include <gstvuqnvcodec/segmentation_bin.hpp>

#include <vuq_base/logging.hpp>

#include <gst/video/video.h>

#include <fmt/format.h>

#include <array>

namespace gstvuqnvcodec::common {

using segmentation::geometry::Rect;
using segmentation::geometry::Size;

namespace {

constexpr const char* kLogTarget = "gstvuqnvcodec::common";

// 'queue0', 'taginject0', ...
std::string name_list(std::span<GstElement* const> elements) {
    // The quoted names are joined with commas, for the context text of failed adds and links.
    std::string names;
    for (GstElement* element : elements) {
        if (!names.empty()) names += ", ";
        names += fmt::format("'{}'", GST_OBJECT_NAME(element));
    }
    return names;
}

// Returns a new reference to the first pad of that direction, or null. For the bin, this is the
// always pad added in constructed.
GstPad* first_pad(GstElement* element, GstPadDirection side) {
    GstPad* pad = nullptr;
    GST_OBJECT_LOCK(element);
    GList* pads = side == GST_PAD_SRC ? element->srcpads : element->sinkpads;
    if (pads != nullptr) pad = GST_PAD(gst_object_ref(pads->data));
    GST_OBJECT_UNLOCK(element);
    return pad;
}

// A null element becomes the failure. Otherwise the floating reference is sunk, so the returned
// holder owns the element outright.
vuq_base::Result<ElementRef> own(GstElement* element, const char* factory_name) {
    if (element == nullptr) {
        return vuq_base::fail(vuq_base::Error("Failed to create element from factory")
                                  .context(fmt::format("Cannot create element of factory name '{}'", factory_name)));
    }
    return ElementRef(GST_ELEMENT(gst_object_ref_sink(element)));
}

// What one build shares between its region chains.
struct BuildContext {
    // Goes into each region's SOURCE_ID tag when set.
    std::optional<std::uint64_t> source_id;
    // True when the frame is cut: then the chains crop their region out of a capsfilter, or out of
    // a tee when there are two or more regions.
    bool crop = false;
    // The frame compare reads CUDA memory only: frames from system memory are uploaded first.
    bool cuda_input = false;
    Size size;
    GstBin* bin = nullptr;
    GstElement* link_from = nullptr;     // tee or capsfilter, held by the bin
    GstElement* compare_sync = nullptr;  // held by the bin
    // Not owned here: build_segmentation_bin holds the factory for the whole build.
    GstElementFactory* factory = nullptr;
    const SegmentationBuilder* settings = nullptr;
};

// Builds one region's chain; a null region stands for the whole, uncut frame, which gets no tags
// and no crop. The first call sets `first` when no capsfilter has set it already. Each call
// appends its encoder's src pad to encoder_pads, so the pads stay in region order.
vuq_base::Result<void> build_region_chain(const BuildContext& context, double share, GstElement*& first,
                                          std::vector<ObjectPtr<GstPad>>& encoder_pads, const Rect* region) {
    std::vector<ElementRef> chain;
    auto queue = make_element("queue");
    if (!queue) return std::unexpected(std::move(queue.error()));
    // At most one buffer waits in each queue, with the byte and time limits off. With flush-on-eos
    // off, a queued frame is not discarded at EOS.
    g_object_set(queue->get(), "silent", TRUE, "flush-on-eos", FALSE, "max-size-buffers", guint{1}, "max-size-bytes",
                 guint{0}, "max-size-time", guint64{0}, nullptr);
    chain.push_back(std::move(*queue));
    if (region != nullptr) {
        auto taginject = make_element("taginject");
        if (!taginject) return std::unexpected(std::move(taginject.error()));
        // For example, a 1920x1080 region at (1920, 0) with source id 7 gets
        // "GEOMETRY=1920x1080+1920+0,SOURCE_ID=(string)7".
        g_object_set(taginject->get(), "tags", region_tags(*region, context.source_id).c_str(), nullptr);
        chain.push_back(std::move(*taginject));
        if (context.crop) {
            auto crop = make_element("videocrop");
            if (!crop) return std::unexpected(std::move(crop.error()));
            const CropEdges edges = region_crop(*region, context.size);
            g_object_set(crop->get(), "left", edges.left, "top", edges.top, "right", edges.right, "bottom",
                         edges.bottom, nullptr);
            chain.push_back(std::move(*crop));
            auto copy = make_element("vuqnvcopyasync");
            if (!copy) return std::unexpected(std::move(copy.error()));
            chain.push_back(std::move(*copy));
        }
    }
    // A chain that does not crop has no copy yet; the compare needs one when the frames are not
    // in CUDA memory.
    const bool copies = region != nullptr && context.crop;
    // Only with frame compare, and only when neither a crop copy nor CUDA input already puts the
    // frames in CUDA memory.
    if (context.compare_sync != nullptr && !copies && !context.cuda_input) {
        auto copy = make_element("vuqnvcopyasync");
        if (!copy) return std::unexpected(std::move(copy.error()));
        chain.push_back(std::move(*copy));
    }
    std::vector<GstElement*> elements;
    for (const ElementRef& element : chain) elements.push_back(element.get());
    // The elements are added before they are linked, since gst_element_link needs both elements in
    // the same bin.
    if (auto added = add_all_to_bin(context.bin, elements); !added) return added;
    if (auto linked = link_chain(elements); !linked) return linked;
    // When the frame is not cut there is no capsfilter, so the first chain's queue becomes the
    // element that the typefind links to.
    if (first == nullptr) first = elements.front();
    if (context.link_from != nullptr) {
        // With two or more regions this links the tee to the chain, and each such link requests a
        // new tee source pad.
        if (auto linked = link_pair(context.link_from, elements.front()); !linked) return linked;
    }
    GstElement* last = elements.back();

    ElementRef fix_framerate;
    if (context.compare_sync != nullptr) {
        auto compare = make_element("vuqnvcompare");
        if (!compare) return std::unexpected(std::move(compare.error()));
        auto fix = make_element("vuqfixframerate");
        if (!fix) return std::unexpected(std::move(fix.error()));
        const std::array<GstElement*, 2> pair{compare->get(), fix->get()};
        if (auto added = add_all_to_bin(context.bin, pair); !added) return added;
        // All chains share one vuqcomparesync. Each chain's compare links into it, and a pad of it
        // links on to the chain's own vuqfixframerate, with pads requested where no free one is
        // left.
        const std::array<GstElement*, 4> linked_up{last, compare->get(), context.compare_sync, fix->get()};
        if (auto linked = link_chain(linked_up); !linked) return linked;
        last = fix->get();
        fix_framerate = std::move(*fix);
    }

    auto encoder = make_encoder(context.factory);
    if (!encoder) return std::unexpected(std::move(encoder.error()));
    // The region's pixel share goes to the settings, which set up the inner encoder from it
    // together with the bin's properties.
    context.settings->set_encoder_properties(encoder->get(), share);
    if (auto added = add_to_bin(context.bin, encoder->get()); !added) return added;
    if (auto linked = link_pair(last, encoder->get()); !linked) return linked;

    ObjectPtr<GstPad> src(gst_element_get_static_pad(encoder->get(), "src"));
    if (!src) return vuq_base::fail(fmt::format("The encoder '{}' has no src pad", GST_OBJECT_NAME(encoder->get())));
    // Forwarding is added only with frame compare, so that a key-unit request from downstream also
    // reaches the compare upstream of the encoder.
    if (context.compare_sync != nullptr) {
        ObjectPtr<GstPad> sink(gst_element_get_static_pad(encoder->get(), "sink"));
        if (sink) add_force_key_unit_forwarding(src.get(), sink.get());
    }
    // The index of a pad in this list becomes its output: 0 is "src" and N is "src_N".
    encoder_pads.push_back(std::move(src));
    return {};
}

} // namespace

vuq_base::Result<ElementRef> make_element(const char* factory_name) {
    ObjectPtr<GstElementFactory> factory(gst_element_factory_find(factory_name));
    if (!factory) return vuq_base::fail(cannot_create_element(factory_name));
    // A null name makes GStreamer give the element its default name, such as "queue0".
    return own(gst_element_factory_create(factory.get(), nullptr), factory_name);
}

vuq_base::Result<ElementRef> make_encoder(GstElementFactory* factory) {
    return own(gst_element_factory_create(factory, nullptr), GST_OBJECT_NAME(factory));
}

vuq_base::Result<void> add_to_bin(GstBin* bin, GstElement* element) {
    if (!gst_bin_add(bin, element)) {
        return vuq_base::fail(cannot_add_element(GST_OBJECT(element), bin, "Failed to add element"));
    }
    return {};
}

vuq_base::Result<void> add_all_to_bin(GstBin* bin, std::span<GstElement* const> elements) {
    for (GstElement* element : elements) {
        // The elements added before a failure stay in the bin; the context lists every element of
        // the call.
        if (!gst_bin_add(bin, element)) {
            return vuq_base::fail(vuq_base::Error("Failed to add elements")
                                      .context(fmt::format("Cannot add elements {} to '{}'", name_list(elements),
                                                           GST_OBJECT_NAME(bin))));
        }
    }
    return {};
}

vuq_base::Result<void> link_pair(GstElement* upstream, GstElement* downstream) {
    const std::array<GstElement*, 2> pair{upstream, downstream};
    return link_chain(pair);
}

vuq_base::Result<void> link_chain(std::span<GstElement* const> elements) {
    // A span of fewer than two elements links nothing and succeeds.
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
        if (!gst_element_link(elements[i], elements[i + 1])) {
            return vuq_base::fail(vuq_base::Error(fmt::format("Failed to link elements '{}' and '{}'",
                                                              GST_OBJECT_NAME(elements[i]),
                                                              GST_OBJECT_NAME(elements[i + 1])))
                                      .context(fmt::format("Cannot link elements {}", name_list(elements))));
        }
    }
    return {};
}

std::string region_tags(const Rect& region, std::optional<std::uint64_t> source_id) {
    std::string tags = fmt::format("GEOMETRY={}x{}+{}+{}", region.size.width, region.size.height, region.pos.x,
                                   region.pos.y);
    if (source_id) tags += fmt::format(",SOURCE_ID=(string){}", *source_id);
    return tags;
}

// Each edge is the distance from the region to the frame's border. For example, a 1920x1080 region
// at (1920, 1080) in a 3840x2160 frame gives left 1920, top 1080, right 0 and bottom 0.
CropEdges region_crop(const Rect& region, Size input) {
    return CropEdges{
        static_cast<gint>(region.pos.x),
        static_cast<gint>(region.pos.y),
        static_cast<gint>(input.width - (region.pos.x + region.size.width)),
        static_cast<gint>(input.height - (region.pos.y + region.size.height)),
    };
}

GstCaps* input_caps(Size input) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, static_cast<gint>(input.width), "height",
                                        G_TYPE_INT, static_cast<gint>(input.height), nullptr);
    // ANY features let both CUDA and system memory through; only the size is fixed, so that the
    // crop edges computed from it hold.
    gst_caps_set_features(caps, 0, gst_caps_features_new_any());
    return caps;
}

vuq_base::Result<void> set_ghost_target(GstElement* bin, GstPadDirection side, GstPad* target) {
    ObjectPtr<GstPad> ghost(first_pad(bin, side));
    // A null target clears the ghost pad; the failure covers a missing pad, a pad that is not a
    // ghost pad and a target that is refused.
    if (!ghost || !GST_IS_GHOST_PAD(ghost.get()) || !gst_ghost_pad_set_target(GST_GHOST_PAD(ghost.get()), target)) {
        return vuq_base::fail(vuq_base::Error("Failed to set target")
                                  .context(side == GST_PAD_SRC ? "Cannot set src ghost pad target"
                                                               : "Cannot set sink ghost pad target"));
    }
    return {};
}

vuq_base::Result<void> add_src_pad(GstElement* bin, unsigned index, GstPad* target) {
    const std::string name = fmt::format("src_{}", index);
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(bin), "src_%u");
    // Creation fails when the bin's class has no "src_%u" template or when the target does not fit
    // it.
    GstPad* pad = templ != nullptr ? gst_ghost_pad_new_from_template(name.c_str(), target, templ) : nullptr;
    if (pad == nullptr) {
        return vuq_base::fail(vuq_base::Error("Template and target have different directions")
                                  .context("Cannot create src_%u ghost pad for video segmentation bin"));
    }
    if (!gst_element_add_pad(bin, pad)) {
        return vuq_base::fail(cannot_add_element(GST_OBJECT(pad), GST_BIN(bin), "Failed to add pad"));
    }
    return {};
}

vuq_base::Result<void> sync_children(GstBin* bin) {
    if (!gst_bin_sync_children_states(bin)) {
        return vuq_base::fail(vuq_base::Error("Failed to sync children states").context("Cannot sync children state"));
    }
    return {};
}

void add_force_key_unit_forwarding(GstPad* probed, GstPad* target) {
    // The probe holds its own reference to the target, which is dropped with gst_object_unref when
    // the probe is removed.
    gst_pad_add_probe(probed, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, forward_force_key_unit, gst_object_ref(target),
                      gst_object_unref);
}

GstPadProbeReturn forward_force_key_unit(GstPad* pad, GstPadProbeInfo* info, gpointer target) {
    // Only upstream custom events that are force-key-unit requests are handled; every other event
    // passes on untouched.
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM ||
        !gst_video_event_is_force_key_unit(event)) {
        return GST_PAD_PROBE_OK;
    }
    // A new reference is pushed upstream out of the encoder's input. The probe returns OK, so the
    // original event still reaches the encoder.
    gst_pad_push_event(GST_PAD(target), gst_event_ref(event));
    GstClockTime running_time = GST_CLOCK_TIME_NONE;
    gboolean all_headers = FALSE;
    guint count = 0;
    // The event is parsed only for the log; the forwarding above does not depend on the parse
    // succeeding.
    if (gst_video_event_parse_upstream_force_key_unit(event, &running_time, &all_headers, &count)) {
        GstObject* owner = gst_pad_get_parent(pad);
        VUQ_TRACE(kLogTarget, "force-key-unit upstream {} {} {} {}", running_time, all_headers != FALSE, count,
                  owner != nullptr ? GST_OBJECT_NAME(owner) : "");
        if (owner != nullptr) gst_object_unref(owner);
    } else {
        const GstStructure* structure = gst_event_get_structure(event);
        CharPtr dump(structure != nullptr ? gst_structure_to_string(structure) : g_strdup(GST_EVENT_TYPE_NAME(event)));
        VUQ_WARN(kLogTarget, "Invalid force-key-unit event received from downstream: {}", dump.get());
    }
    return GST_PAD_PROBE_OK;
}

// Each region's area divided by the sum of all areas. For example, regions of 1920x1080 and
// 960x1080 have areas 2073600 and 1036800, giving 0.667 and 0.333. An empty span gives an empty
// list.
std::vector<double> region_shares(std::span<const Rect> regions) {
    double total = 0.0;
    for (const Rect& r : regions) total += static_cast<double>(r.size.width) * static_cast<double>(r.size.height);
    std::vector<double> shares;
    for (const Rect& r : regions) {
        shares.push_back(static_cast<double>(r.size.width) * static_cast<double>(r.size.height) / total);
    }
    return shares;
}

Size caps_size(const GstCaps* caps) {
    if (caps == nullptr || gst_caps_is_any(caps) || gst_caps_get_size(caps) == 0) return {};
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint width = 0, height = 0;
    // A negative or missing dimension also yields 0×0.
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) || width < 0 ||
        height < 0) {
        return {};
    }
    return Size{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

bool caps_in_cuda_memory(const GstCaps* caps) {
    // ANY features do not count as CUDA memory; only an explicit "memory:CUDAMemory" does.
    if (caps == nullptr || gst_caps_is_any(caps) || gst_caps_get_size(caps) == 0) return false;
    const GstCapsFeatures* features = gst_caps_get_features(caps, 0);
    return features != nullptr && !gst_caps_features_is_any(features) &&
           gst_caps_features_contains(features, "memory:CUDAMemory");
}

vuq_base::Result<void> build_segmentation_bin(GstBin* bin, GstElement* typefind, Size size, bool cuda_input,
                                              const char* encoder_factory_name, const SegmentationBuilder& settings) {
    auto segmentation = settings.segmentation_settings();
    if (!segmentation) return std::unexpected(std::move(segmentation.error()));
    // This holder keeps the factory referenced while every chain creates its encoder from it.
    ObjectPtr<GstElementFactory> factory(gst_element_factory_find(encoder_factory_name));
    if (!factory) return vuq_base::fail(fmt::format("Cannot find element factory of name '{}'", encoder_factory_name));

    std::vector<Rect> regions;
    // A 0×0 size finds no regions, which leads to a single chain for the whole frame below.
    if (!size.is_zero()) {
        auto found = segmentation->data.stream_regions.determine_encoder_streams_regions(factory.get(), size);
        if (!found) return std::unexpected(std::move(found.error()));
        regions = std::move(found->rects);
    }
    // The always src pad is left without a target until the chain of region 0 exists.
    if (auto cleared = set_ghost_target(GST_ELEMENT(bin), GST_PAD_SRC, nullptr); !cleared) return cleared;

    BuildContext context;
    context.source_id = segmentation->data.source_id;
    // For example, a single region equal to {0,0} by the whole size is not cut. A single smaller
    // region is cut through a capsfilter without a tee, and two or more regions go through a tee.
    context.crop = regions.size() >= 2 || (regions.size() == 1 && regions.front() != Rect{{0, 0}, size});
    context.cuda_input = cuda_input;
    context.size = size;
    context.bin = bin;
    context.factory = factory.get();
    context.settings = &settings;

    GstElement* first = nullptr;
    ElementRef capsfilter, tee, compare_sync;
    if (context.crop) {
        auto made = make_element("capsfilter");
        if (!made) return std::unexpected(std::move(made.error()));
        CapsPtr caps(input_caps(size));
        g_object_set(made->get(), "caps", caps.get(), nullptr);
        if (auto added = add_to_bin(bin, made->get()); !added) return added;
        capsfilter = std::move(*made);
        first = context.link_from = capsfilter.get();
        if (regions.size() >= 2) {
            auto made_tee = make_element("tee");
            if (!made_tee) return std::unexpected(std::move(made_tee.error()));
            g_object_set(made_tee->get(), "silent", TRUE, nullptr);
            if (auto added = add_to_bin(bin, made_tee->get()); !added) return added;
            if (auto linked = link_pair(capsfilter.get(), made_tee->get()); !linked) return linked;
            tee = std::move(*made_tee);
            context.link_from = tee.get();
        }
    }
    // One vuqcomparesync for the whole bin, shared by all region chains.
    if (segmentation->compare_frames) {
        auto made = make_element("vuqcomparesync");
        if (!made) return std::unexpected(std::move(made.error()));
        if (auto added = add_to_bin(bin, made->get()); !added) return added;
        compare_sync = std::move(*made);
        context.compare_sync = compare_sync.get();
    }

    std::vector<ObjectPtr<GstPad>> encoder_pads;
    if (regions.empty()) {
        if (auto built = build_region_chain(context, 1.0, first, encoder_pads, nullptr); !built) return built;
    } else {
        // Region i's chain takes shares[i], so the vector lines up with regions.
        const std::vector<double> shares = region_shares(regions);
        for (size_t i = 0; i < regions.size(); ++i) {
            if (auto built = build_region_chain(context, shares[i], first, encoder_pads, &regions[i]); !built) {
                return built;
            }
        }
    }
    // The children are added while the bin may already be past NULL; syncing brings them to the
    // bin's state before any data arrives.
    if (auto synced = sync_children(bin); !synced) return synced;
    // The typefind is linked only after every chain exists, so data enters a complete inside. At
    // this point first is the capsfilter or the first chain's queue.
    if (auto linked = link_pair(typefind, first); !linked) return linked;
    // encoder_pads cannot be empty here, since at least one chain was built; region 0 leaves on
    // "src" and region i on "src_i".
    if (auto set = set_ghost_target(GST_ELEMENT(bin), GST_PAD_SRC, encoder_pads.front().get()); !set) return set;
    for (size_t i = 1; i < encoder_pads.size(); ++i) {
        if (auto added = add_src_pad(GST_ELEMENT(bin), static_cast<unsigned>(i), encoder_pads[i].get()); !added) {
            return added;
        }
    }
    return {};
}

} // namespace gstvuqnvcodec::common
