#include <vuqcomparesync/compare_meta.hpp>

namespace gstvuqcomparesync::compare_meta {

const GstMetaInfo* register_meta() {
    // Registering a name twice would register its GType twice, so the registration of
    // another element that wrote the meta first is reused.
    static const GstMetaInfo* info = [] {
        if (const GstMetaInfo* existing = gst_meta_get_info(META_NAME)) {
            return existing;
        }
        static const gchar* no_tags[] = {nullptr};
        return gst_meta_register_custom(META_NAME, no_tags, nullptr, nullptr, nullptr);
    }();
    return info;
}

void add_to_buffer(GstBuffer* buffer, bool same_frame) {
    register_meta();
    GstCustomMeta* meta = gst_buffer_add_custom_meta(buffer, META_NAME);
    if (meta == nullptr) {
        return;
    }
    gst_structure_set(gst_custom_meta_get_structure(meta), SAME_FRAME_FIELD, G_TYPE_BOOLEAN,
                      same_frame ? TRUE : FALSE, nullptr);
}

std::optional<bool> same_frame(GstBuffer* buffer) {
    // An unregistered name finds no meta; the lookup does not register it.
    GstCustomMeta* meta = gst_buffer_get_custom_meta(buffer, META_NAME);
    if (meta == nullptr) {
        return std::nullopt;
    }
    gboolean value = FALSE;
    if (!gst_structure_get_boolean(gst_custom_meta_get_structure(meta), SAME_FRAME_FIELD,
                                   &value)) {
        return std::nullopt;
    }
    return value != FALSE;
}

} // namespace gstvuqcomparesync::compare_meta
