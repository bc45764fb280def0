#pragma once
// Test support: the texts of the error messages an element posted on its bus.

#include <gst/gst.h>

#include <string>
#include <vector>

namespace test_support {

// The text of an error message.
inline std::string error_text(GstMessage* message) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// The text of the first error message on the bus, or "" when there is none.
inline std::string pop_error_text(GstBus* bus) {
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (message == nullptr) {
        return "";
    }
    std::string text = error_text(message);
    gst_message_unref(message);
    return text;
}

// The texts of all error messages on the bus, oldest first; the bus holds none afterwards.
inline std::vector<std::string> error_texts(GstBus* bus) {
    std::vector<std::string> texts;
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        texts.push_back(error_text(message));
        gst_message_unref(message);
    }
    return texts;
}

} // namespace test_support
