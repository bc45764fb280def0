/*
 * Reports element failures as GStreamer library errors on the bus, logging a warning too when the
 * category allows it. panic sets the failed flag and posts "Panicked" with its reason; check posts
 * "Panicked" again on every call while the flag is set. failed_state_change lets a failed element
 * only go down in state.
 */
#include <vuq_gst/failure.hpp>

#include <string>

namespace vuq_gst::failure {

namespace {

void post(GstElement* element, const std::string& text, GstDebugCategory* category,
          const char* file, const char* function, int line) {
#ifndef GST_DISABLE_GST_DEBUG
    // A null category skips the log, but the bus message below is still posted.
    if (category != nullptr && gst_debug_category_get_threshold(category) >= GST_LEVEL_WARNING) {
        gst_debug_log(category, GST_LEVEL_WARNING, file, function, line, G_OBJECT(element),
                      "error: %s", text.c_str());
    }
#endif
    // The message takes ownership of the text, hence the g_strdup copy; no debug string is
    // attached.
    gst_element_message_full(element, GST_MESSAGE_ERROR, GST_LIBRARY_ERROR,
                             GST_LIBRARY_ERROR_FAILED, g_strdup(text.c_str()), nullptr, file,
                             function, line);
}

} // namespace

void FailedFlag::panic(GstElement* element, std::string_view reason, GstDebugCategory* category,
                       const char* file, const char* function, int line) {
    // Set before posting, so a check from another thread during the post already reports the
    // failure.
    failed_.store(true, std::memory_order_release);
    // Reason "no frames" gives "Panicked: no frames"; an empty reason gives "Panicked".
    std::string text = reason.empty() ? std::string("Panicked")
                                      : "Panicked: " + std::string(reason);
    post(element, text, category, file, function, line);
}

bool FailedFlag::check(GstElement* element, GstDebugCategory* category, const char* file,
                       const char* function, int line) const {
    // An unset flag posts nothing.
    if (!is_set()) {
        return false;
    }
    post(element, "Panicked", category, file, function, line);
    return true;
}

GstStateChangeReturn failed_state_change(GstStateChange transition) {
    switch (transition) {
    // Only the three downward transitions succeed; any upward one, such as NULL_TO_READY, fails.
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
    case GST_STATE_CHANGE_PAUSED_TO_READY:
    case GST_STATE_CHANGE_READY_TO_NULL:
        return GST_STATE_CHANGE_SUCCESS;
    default:
        return GST_STATE_CHANGE_FAILURE;
    }
}

GstStateChangeReturn failed_state_change(GstElement* element, GstStateChange transition,
                                         GstElementClass* parent_class) {
    const GstStateChangeReturn result = failed_state_change(transition);
    if (result == GST_STATE_CHANGE_SUCCESS) {
        // The parent still tears down on the way down; its return value is ignored in favour of
        // the result above.
        parent_class->change_state(element, transition);
    }
    return result;
}

} // namespace vuq_gst::failure
