// The input type detection of the bins: a "typefind" behind the "sink" ghost pad that reports the
// input caps, on which the inner chain is built.

#include "holders.hpp"

#include <gstvuqnvcodec/common.hpp>

#include <vuq_base/logging.hpp>

#include <fmt/format.h>

namespace gstvuqnvcodec::common {

namespace {

constexpr const char* kLogTarget = "gstvuqnvcodec::common";

struct HaveTypeData {
    GWeakRef* bin;
    Codec codec;

    static void destroy(gpointer data, GClosure*) {
        auto* self = static_cast<HaveTypeData*>(data);
        g_weak_ref_clear(self->bin);
        g_free(self->bin);
        delete self;
    }
};

void on_have_type(GstElement* /*typefind*/, guint /*probability*/, GstCaps* caps, gpointer data) {
    auto* self = static_cast<HaveTypeData*>(data);
    auto* bin = static_cast<GstBin*>(g_weak_ref_get(self->bin));
    if (bin == nullptr) {
        g_debug("The encoder bin is gone before its input type was found");
        return;
    }
    if (auto built = build_segmentation_bin(bin, self->codec, caps); !built) {
        VUQ_ERROR(kLogTarget, "{}", std::move(built.error()).context("Cannot create encoder").full_text());
    }
    gst_object_unref(bin);
}

} // namespace

vuq_base::Result<void> setup_typefind(GstBin* bin, Codec codec, GWeakRef* weak_bin) {
    auto* data = new HaveTypeData{weak_bin, codec};
    GstElement* typefind = gst_element_factory_make("typefind", nullptr);
    if (typefind == nullptr) {
        HaveTypeData::destroy(data, nullptr);
        return vuq_base::fail(cannot_create_element("typefind"));
    }
    g_signal_connect_data(typefind, "have-type", G_CALLBACK(on_have_type), data, HaveTypeData::destroy,
                          GConnectFlags(0));
    gst_object_ref_sink(typefind);
    ObjectPtr<GstElement> held(typefind);
    if (!gst_bin_add(bin, typefind)) {
        return vuq_base::fail(cannot_add_element(GST_OBJECT(typefind), bin, "Failed to add element"));
    }
    ObjectPtr<GstPad> target(gst_element_get_static_pad(typefind, "sink"));
    GstPad* sink = nullptr;
    GST_OBJECT_LOCK(bin);
    if (GST_ELEMENT(bin)->sinkpads != nullptr) sink = GST_PAD(gst_object_ref(GST_ELEMENT(bin)->sinkpads->data));
    GST_OBJECT_UNLOCK(bin);
    ObjectPtr<GstPad> sink_pad(sink);
    if (!sink_pad || !gst_ghost_pad_set_target(GST_GHOST_PAD(sink_pad.get()), target.get())) {
        return vuq_base::fail(vuq_base::Error("Failed to set target").context("Cannot set sink ghost pad target"));
    }
    if (!gst_bin_sync_children_states(bin)) {
        return vuq_base::fail(vuq_base::Error("Failed to sync children states").context("Cannot sync children state"));
    }
    return {};
}

} // namespace gstvuqnvcodec::common
