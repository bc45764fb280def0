/*
 * Helpers for elements with numbered request pad pairs "sink_%u" and "src_%u": they read the
 * number from a requested name, pick the lowest unused number, hold reservations until released,
 * activate a new pad when the element is running, and install both templates.
 */
#include <vuq_gst/pad_names.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace vuq_gst::pad_names {

std::optional<std::uint64_t> requested_number(const gchar* name) {
    if (name == nullptr) {
        return std::nullopt;
    }
    std::string_view text(name);
    // Only the text after the last underscore is parsed: "sink_7" gives 7; a name without an
    // underscore is parsed whole.
    if (const auto underscore = text.rfind('_'); underscore != std::string_view::npos) {
        text.remove_prefix(underscore + 1);
    }
    // from_chars rejects a leading '+', so one is dropped: "sink_+3" gives 3.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Empty text ("sink_"), a value above 64 bits, or trailing characters ("sink_3a", "sink_%u")
    // give nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

std::uint64_t lowest_free_number(std::vector<std::uint64_t> taken) {
    std::sort(taken.begin(), taken.end());
    std::uint64_t candidate = 0;
    // Scans the sorted numbers for the first gap. For {0, 0, 1, 3}: the first 0 makes it 1, the
    // second 0 is skipped, 1 makes it 2, and 3 stops the scan, giving 2. An empty list gives 0.
    for (const std::uint64_t number : taken) {
        if (number > candidate) {
            break;
        }
        if (number == candidate) {
            ++candidate;
        }
    }
    return candidate;
}

std::uint64_t ReservedNumbers::reserve_lowest(std::vector<std::uint64_t> taken) {
    // Reserved numbers count as taken, so two reservations made before their pads exist get
    // different numbers.
    taken.insert(taken.end(), numbers_.begin(), numbers_.end());
    const std::uint64_t number = lowest_free_number(std::move(taken));
    numbers_.push_back(number);
    return number;
}

void ReservedNumbers::release(std::uint64_t number) {
    // Removes one occurrence; an unreserved number is ignored.
    if (const auto it = std::find(numbers_.begin(), numbers_.end(), number); it != numbers_.end()) {
        numbers_.erase(it);
    }
}

bool activate_if_running(GstElement* element, GstPad* pad) {
    GST_OBJECT_LOCK(element);
    // Running means above READY or on its way to PAUSED; the state is read under the object lock.
    const bool running = GST_STATE(element) > GST_STATE_READY ||
        GST_STATE_NEXT(element) == GST_STATE_PAUSED;
    GST_OBJECT_UNLOCK(element);
    // In NULL or READY it returns true without activating; otherwise it returns the activation's
    // result.
    return !running || gst_pad_set_active(pad, TRUE);
}

void add_pair_templates(GstElementClass* element_class, GType sink_pad_type,
                        GType src_pad_type) {
    // Both templates accept any caps; each template takes its own reference, so this one is
    // dropped after both.
    GstCaps* any = gst_caps_new_any();
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new_with_gtype("sink_%u", GST_PAD_SINK, GST_PAD_REQUEST,
                                                       any, sink_pad_type));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new_with_gtype("src_%u", GST_PAD_SRC, GST_PAD_REQUEST,
                                                       any, src_pad_type));
    gst_caps_unref(any);
}

} // namespace vuq_gst::pad_names
