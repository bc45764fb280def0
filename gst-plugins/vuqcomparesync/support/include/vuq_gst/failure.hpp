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

    // Posts "Panicked: <reason>" and marks the element failed.
    void panic(GstElement* element, std::string_view reason, const char* function, int line);

    // Called on entry of every operation: when the element has failed, posts "Panicked"
    // again and answers true so that the caller returns its failure value.
    bool check(GstElement* element, const char* function, int line) const;

private:
    std::atomic<bool> failed_{false};
};

// The state change result of a failed element: the downward changes that take it out of
// service succeed, every other one fails.
GstStateChangeReturn failed_state_change(GstStateChange transition);

} // namespace vuq_gst::failure

#define VUQ_PANIC(flag, element, reason) (flag).panic((element), (reason), G_STRFUNC, __LINE__)
#define VUQ_FAILED(flag, element) (flag).check((element), G_STRFUNC, __LINE__)
