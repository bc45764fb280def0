/*
 * Reads elements and bins without changing them: caps and factory names as text, copies of an
 * element's pad lists, and a recursive walk over every element inside a bin. elements_of_factory
 * filters the full walk by factory name. find_element_by_factory keeps only the first match and
 * turns a failed walk into an empty result.
 */
#include "gst_helper/element_walk.hpp"

#include "gst_helper/errors.hpp"

#include <fmt/format.h>

namespace vuq_roraravu_service_lib::gst_helper {

namespace {

// Both pad snapshots use this; the direction picks which of the element's two pad lists is copied.
std::vector<Ref<GstPad>> pads_snapshot(GstElement* element, GstPadDirection direction) {
    std::vector<Ref<GstPad>> pads;
    // The pad lists can change from other threads, so they are read only while the element's
    // object lock is held. The vector copy lets callers use the pads after the lock is released.
    GST_OBJECT_LOCK(element);
    for (GList* item = direction == GST_PAD_SRC ? element->srcpads : element->sinkpads; item != nullptr;
         item = item->next) {
        pads.push_back(borrow(GST_PAD(item->data)));
    }
    GST_OBJECT_UNLOCK(element);
    return pads;
}

} // namespace

std::string caps_text(GstCaps* caps) {
    if (caps == nullptr) return "NULL";
    // gst_caps_to_string returns a new allocation, which is copied into the std::string and then
    // freed with g_free.
    gchar* text = gst_caps_to_string(caps);
    std::string out = text;
    g_free(text);
    return out;
}

std::string factory_name(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

std::vector<Ref<GstPad>> src_pads_snapshot(GstElement* element) { return pads_snapshot(element, GST_PAD_SRC); }

std::vector<Ref<GstPad>> sink_pads_snapshot(GstElement* element) { return pads_snapshot(element, GST_PAD_SINK); }

vuq_base::Result<std::vector<Ref<GstElement>>> elements_inside(GstBin* bin) {
    std::vector<Ref<GstElement>> found;
    Ref<GstIterator> it(gst_bin_iterate_recurse(bin));
    GValue item = G_VALUE_INIT;
    for (;;) {
        switch (gst_iterator_next(it.get(), &item)) {
        case GST_ITERATOR_OK:
            found.push_back(borrow(GST_ELEMENT(g_value_get_object(&item))));
            // The element is stored before the GValue is reset, so the GValue is empty again for
            // the next gst_iterator_next.
            g_value_reset(&item);
            break;
        // A change to the bin during the walk makes the gathered elements stale, so the list is
        // emptied and the walk starts again from the first element.
        case GST_ITERATOR_RESYNC:
            found.clear();
            gst_iterator_resync(it.get());
            break;
        case GST_ITERATOR_ERROR:
            g_value_unset(&item);
            return vuq_base::fail(fmt::format("Cannot iterate the elements of '{}'", object_name(bin)));
        case GST_ITERATOR_DONE:
            g_value_unset(&item);
            return found;
        }
    }
}

vuq_base::Result<std::vector<Ref<GstElement>>> elements_of_factory(GstBin* bin, std::string_view factory) {
    auto all = elements_inside(bin);
    if (!all) return all;
    std::vector<Ref<GstElement>> found;
    for (Ref<GstElement>& element : *all) {
        if (factory_name(element.get()) == factory) found.push_back(std::move(element));
    }
    return found;
}

Ref<GstElement> find_element_by_factory(GstBin* bin, std::string_view factory) {
    auto found = elements_of_factory(bin, factory);
    // A failed walk and a walk with no match both give an empty Ref, so callers cannot tell the
    // two apart.
    if (!found || found->empty()) return Ref<GstElement>();
    return std::move(found->front());
}

} // namespace vuq_roraravu_service_lib::gst_helper
