// The input type detection of the bins: a "typefind" behind the "sink" ghost pad that reports the
// input caps, on which the inner chain is built.

#include "holders.hpp"

#include <gstvuqnvcodec/common.hpp>
#include <gstvuqnvcodec/segmentation_bin.hpp>

#include <vuq_base/logging.hpp>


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

// The building fails the bin: the error goes to the log and onto the bus, so that the pipeline
// ends with it instead of waiting for output that never comes.
void report_failure(GstElement* bin, const vuq_base::Error& error) {
    const std::string text = error.full_text();
    VUQ_ERROR(kLogTarget, "{}", text);
    gst_element_message_full(bin, GST_MESSAGE_ERROR, GST_CORE_ERROR, GST_CORE_ERROR_FAILED, g_strdup(text.c_str()),
                             nullptr, __FILE__, GST_FUNCTION, __LINE__);
}

void on_have_type(GstElement* typefind, guint /*probability*/, GstCaps* caps, gpointer data) {
    auto* self = static_cast<HaveTypeData*>(data);
    ObjectPtr<GstElement> bin(static_cast<GstElement*>(g_weak_ref_get(self->bin)));
    if (!bin) {
        g_debug("The encoder bin is gone before its input type was found");
        return;
    }
    const segmentation::geometry::Size size = caps_size(caps);
    std::unique_ptr<Settings> settings = claim_inside(bin.get());
    if (!settings) {
        VUQ_DEBUG(kLogTarget, "The inside of '{}' is built already", GST_OBJECT_NAME(bin.get()));
        return;
    }
    const char* factory = codec_info(self->codec).encoder_factory;
    if (auto built = build_segmentation_bin(GST_BIN(bin.get()), typefind, size, caps_in_cuda_memory(caps), factory,
                                            *settings); !built) {
        report_failure(bin.get(), std::move(built.error()).context("Cannot create encoder"));
    }
}

} // namespace

vuq_base::Result<void> setup_typefind(GstBin* bin, Codec codec, GWeakRef* weak_bin) {
    auto* data = new HaveTypeData{weak_bin, codec};
    auto typefind = make_element("typefind");
    if (!typefind) {
        HaveTypeData::destroy(data, nullptr);
        return std::unexpected(std::move(typefind.error()));
    }
    g_signal_connect_data(typefind->get(), "have-type", G_CALLBACK(on_have_type), data, HaveTypeData::destroy,
                          GConnectFlags(0));
    if (auto added = add_to_bin(bin, typefind->get()); !added) return added;
    ObjectPtr<GstPad> target(gst_element_get_static_pad(typefind->get(), "sink"));
    if (auto set = set_ghost_target(GST_ELEMENT(bin), GST_PAD_SINK, target.get()); !set) return set;
    return sync_children(bin);
}

} // namespace gstvuqnvcodec::common
