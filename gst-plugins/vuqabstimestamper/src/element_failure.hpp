#pragma once
// Internal failure of an element: a broken invariant posts "Panicked: <reason>" on the bus and
// marks the element failed; from then on every operation posts "Panicked" again and answers
// its failure value at once.

#include <gst/gst.h>

namespace vuq_element {

class FailureMark {
public:
    bool failed() const { return g_atomic_int_get(&failed_) != 0; }

    // Marks the element failed and posts the reason.
    void fail(GstElement* element, const char* reason) {
        g_atomic_int_set(&failed_, 1);
        GST_ELEMENT_ERROR(element, LIBRARY, FAILED, ("Panicked: %s", reason), (nullptr));
    }

    // True when the element has failed before; posts the bare "Panicked" again.
    bool repeat_if_failed(GstElement* element) const {
        if (!failed()) {
            return false;
        }
        GST_ELEMENT_ERROR(element, LIBRARY, FAILED, ("Panicked"), (nullptr));
        return true;
    }

private:
    gint failed_ = 0;
};

} // namespace vuq_element
