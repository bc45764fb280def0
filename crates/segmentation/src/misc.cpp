/*
 * init only starts the language loader and always returns success. encoder_need_interlace_caps
 * builds progressive "video/x-raw" caps with ANY features, tests them against the element class's
 * sink template and hands them to the caller in a CapsPtr when they intersect.
 */
#include "segmentation/misc.hpp"

#include "segmentation/localization.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

namespace segmentation::misc {

vuq_base::Result<void> init() {
    localization::init_language_loader();
    return {};
}

void CapsUnref::operator()(GstCaps* caps) const {
    if (caps != nullptr) gst_caps_unref(caps);
}

vuq_base::Result<std::optional<CapsPtr>> encoder_need_interlace_caps(GstElement* element) {
    // The template is taken from the element's class, so it is the declared template and not a pad
    // the element has created.
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), "sink");
    if (templ == nullptr) {
        gchar* name = gst_object_get_name(GST_OBJECT(element));
        std::string text = fmt::format("Cannot find element '{}' pad template sink",
                                       name != nullptr ? name : "");
        // The name is copied into text before it is freed; an element without a name gives empty
        // quotes.
        g_free(name);
        return vuq_base::fail(std::move(text));
    }
    GstStructure* structure =
        gst_structure_new("video/x-raw", "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
    CapsPtr progressive(gst_caps_new_empty());
    // The caps take ownership of the structure and the features, so neither is freed here.
    gst_caps_append_structure_full(progressive.get(), structure, gst_caps_features_new_any());

    GstCaps* accepted = gst_pad_template_get_caps(templ);
    const bool can = gst_caps_can_intersect(accepted, progressive.get());
    // The template's caps are a reference the caller owns, released right after the test.
    gst_caps_unref(accepted);
    if (!can) return std::optional<CapsPtr>{};
    return std::optional<CapsPtr>{std::move(progressive)};
}

} // namespace segmentation::misc
