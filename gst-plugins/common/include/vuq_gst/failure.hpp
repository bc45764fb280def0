#pragma once
// Internal failure of an own element: the element posts a library error "Panicked: <reason>"
// (or "Panicked" alone), stays failed, and every later operation answers its failure value.

#include <gst/gst.h>

#include <atomic>
#include <string_view>

namespace vuq_gst::failure {

class FailedFlag {
public:
    bool is_set() const { return failed_.load(std::memory_order_acquire); }

    // Marks the element failed and posts "Panicked: <reason>". Like GST_ELEMENT_ERROR, the
    // text is also logged as a warning in the caller's debug category, and the message names
    // the caller's source position (see VUQ_PANIC).
    void panic(GstElement* element, std::string_view reason, GstDebugCategory* category,
               const char* file, const char* function, int line);

    // Called on entry of every operation: when the element has failed, posts "Panicked"
    // again (in the same way) and answers true so that the caller returns its failure value.
    bool check(GstElement* element, GstDebugCategory* category, const char* file,
               const char* function, int line) const;

private:
    std::atomic<bool> failed_{false};
};

// The state change result of a failed element: the downward changes that take it out of
// service succeed, every other one fails.
GstStateChangeReturn failed_state_change(GstStateChange transition);

// The same for an element that has a parent class to run: the downward changes that succeed go
// through `parent_class` all the same, so that the element's pads are deactivated (which lets a
// streaming thread blocked inside it leave) and its children stopped with it.
GstStateChangeReturn failed_state_change(GstElement* element, GstStateChange transition,
                                         GstElementClass* parent_class);

} // namespace vuq_gst::failure

// The caller's debug category and position, as GST_ELEMENT_ERROR takes them.
#define VUQ_PANIC(flag, element, reason) \
    (flag).panic((element), (reason), GST_CAT_DEFAULT, __FILE__, GST_FUNCTION, __LINE__)
#define VUQ_FAILED(flag, element) \
    (flag).check((element), GST_CAT_DEFAULT, __FILE__, GST_FUNCTION, __LINE__)
