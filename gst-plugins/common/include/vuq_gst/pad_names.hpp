#pragma once
// Request pads that come in numbered pairs ("sink_N" and "src_N") of the synchronisers.

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vuq_gst::pad_names {

// The number a requested pad name asks for: the text after its last underscore (the whole
// name without one) read as an unsigned decimal number, a leading plus sign allowed.
// Nothing for no name, an empty text or one that is no such number.
std::optional<std::uint64_t> requested_number(const gchar* name);

// The lowest number that `taken` does not hold: what a request without a usable number gets, so
// that it never clashes with a pair that exists.
std::uint64_t lowest_free_number(std::vector<std::uint64_t> taken);

// The numbers given to requests that are still making their pads, so that two requests at once
// never take the same one. Guarded by the element's own lock.
class ReservedNumbers {
public:
    // The lowest number that neither `taken` (the pairs') nor a reservation holds, now reserved.
    std::uint64_t reserve_lowest(std::vector<std::uint64_t> taken);
    void release(std::uint64_t number);

private:
    std::vector<std::uint64_t> numbers_;
};

// Activates a pad just added to `element` when the element runs (PAUSED or PLAYING, or on its
// way to PAUSED); a pad added to a stopped element stays inactive until the element starts, so
// no stream can enter it while nothing would release it. False when the activation fails.
bool activate_if_running(GstElement* element, GstPad* pad);

// Adds the request templates "sink_%u" and "src_%u" (ANY caps), in this order, whose pads
// are of the given types.
void add_pair_templates(GstElementClass* element_class, GType sink_pad_type,
                        GType src_pad_type);

} // namespace vuq_gst::pad_names
