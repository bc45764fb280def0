#include "portal_bin.hpp"

#include <gstvuqxdgdesktopportal/debug.hpp>

#include <gst/video/video.h>

#include <fmt/format.h>

#include <string>

#define GST_CAT_DEFAULT (::gstvuqxdgdesktopportal::debug_category())

namespace gstvuqxdgdesktopportal::portal_bin {
namespace {

using vuq_base::Result;

GstElement* make_child(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element == nullptr) {
        GST_ERROR("Cannot create element of factory name '%s'", factory);
        return nullptr;
    }
    // The bin keeps its own reference, also while the child is not in it.
    return GST_ELEMENT(gst_object_ref_sink(element));
}

Result<void> link(GstElement* from, GstElement* to) {
    if (!gst_element_link(from, to)) {
        return vuq_base::fail(
            fmt::format("Failed to link elements '{}' and '{}'", GST_OBJECT_NAME(from), GST_OBJECT_NAME(to)));
    }
    return {};
}

Result<void> set_target(GstPad* ghost, GstElement* element) {
    GstPad* target = element != nullptr ? gst_element_get_static_pad(element, "src") : nullptr;
    const bool done = gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), target);
    if (target != nullptr) gst_object_unref(target);
    if (!done) return vuq_base::fail("Failed to set target");
    return {};
}

// Whether some structure of what downstream accepts carries a frame rate.
bool downstream_wants_rate(GstPad* ghost) {
    GstCaps* caps = gst_pad_peer_query_caps(ghost, nullptr);
    bool wanted = false;
    for (guint i = 0; caps != nullptr && !gst_caps_is_any(caps) && i < gst_caps_get_size(caps); ++i) {
        if (gst_structure_has_field(gst_caps_get_structure(caps, i), "framerate")) {
            wanted = true;
            break;
        }
    }
    if (caps != nullptr) gst_caps_unref(caps);
    return wanted;
}

} // namespace

// pipewiresrc answers a reconfigure request by disconnecting its stream and connecting it again,
// which takes away the buffers that elements downstream may still be reading (a crash). While
// the stream plays and downstream accepts the caps that flow, nothing needs negotiating, so the
// request is dropped before it reaches pipewiresrc; before playing, or for a downstream that no
// longer takes those caps, it goes through.
GstPadProbeReturn PortalBin::keep_stream_while_caps_fit(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_RECONFIGURE) return GST_PAD_PROBE_OK;
    auto* self = static_cast<PortalBin*>(data);
    GST_OBJECT_LOCK(self->bin_);
    const bool playing = GST_STATE(self->bin_) == GST_STATE_PLAYING && GST_STATE_PENDING(self->bin_) == GST_STATE_VOID_PENDING;
    GST_OBJECT_UNLOCK(self->bin_);
    if (!playing) return GST_PAD_PROBE_OK;
    GstCaps* current = gst_pad_get_current_caps(pad);
    if (current == nullptr) return GST_PAD_PROBE_OK;
    // Whether the elements after the queue take the caps that flow now.
    GstPad* queue_src = gst_element_get_static_pad(self->queue_, "src");
    const bool accepted = gst_caps_is_fixed(current) && gst_pad_peer_query_accept_caps(queue_src, current);
    gst_object_unref(queue_src);
    gst_caps_unref(current);
    return accepted ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// pipewiresrc takes a new format of the stream (a resized window) as PipeWire hands it over, but
// sends the new caps only when it negotiates again: until then its buffers have the new size under
// the old caps. Such buffers are not passed on (elements would read them as frames of the old
// size), and pipewiresrc is asked once to negotiate, which brings the new caps.
GstPadProbeReturn PortalBin::follow_format_changes(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<PortalBin*>(data);
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) self->renegotiating_ = false;
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == nullptr || gst_buffer_get_video_meta(buffer) != nullptr) return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) return GST_PAD_PROBE_OK;
    GstVideoInfo video;
    // Frames in system memory only: the size of other memory says nothing about the frame.
    const GstCapsFeatures* features = gst_caps_get_features(caps, 0);
    const bool checkable = gst_video_info_from_caps(&video, caps) &&
                           (features == nullptr || gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY));
    gst_caps_unref(caps);
    if (!checkable) return GST_PAD_PROBE_OK;
    if (gst_buffer_get_size(buffer) == GST_VIDEO_INFO_SIZE(&video)) {
        self->renegotiating_ = false;
        return GST_PAD_PROBE_OK;
    }
    if (!self->renegotiating_.exchange(true)) {
        GST_INFO_OBJECT(self->bin_, "The stream's frames no longer fit its caps (%" G_GSIZE_FORMAT " bytes instead of %"
                        G_GSIZE_FORMAT "): negotiating again",
                        gst_buffer_get_size(buffer), GST_VIDEO_INFO_SIZE(&video));
        gst_pad_send_event(pad, gst_event_new_reconfigure());
    }
    return GST_PAD_PROBE_DROP;
}

GstCaps* template_caps() {
    return gst_caps_from_string(GST_VIDEO_CAPS_MAKE(GST_VIDEO_FORMATS_ALL));
}

void init_element_class(GstElementClass* element_class) {
    GstCaps* caps = template_caps();
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
    // pipewiresrc's clock starts again from 0 whenever pipewiresrc negotiates anew (a resized
    // window): as the pipeline's clock it would throw the timestamps of the whole recording hours
    // ahead. The sources offer no clock; the pipeline takes the system clock.
    element_class->provide_clock = [](GstElement*) -> GstClock* { return nullptr; };
}

PortalBin::PortalBin(GstBin* bin) : bin_(bin) {
    pipewiresrc_ = make_child("pipewiresrc");
    queue_ = make_child("queue");
    videoflip_ = make_child("videoflip");
    if (videoflip_ != nullptr) gst_util_set_object_arg(G_OBJECT(videoflip_), "video-direction", "auto");
    videorate_ = make_child("videorate");
    if (videorate_ != nullptr) g_object_set(videorate_, "skip-to-first", TRUE, nullptr);
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(bin), "src");
    ghost_ = GST_PAD(gst_object_ref_sink(gst_ghost_pad_new_no_target_from_template("src", templ)));
}

PortalBin::~PortalBin() {
    close_session();
    for (GstElement* child : {pipewiresrc_, queue_, videoflip_, videorate_}) {
        if (child != nullptr) gst_object_unref(child);
    }
    gst_object_unref(ghost_);
}

void PortalBin::constructed() {
    if (pipewiresrc_ == nullptr || queue_ == nullptr || videoflip_ == nullptr || videorate_ == nullptr) {
        GST_ERROR_OBJECT(bin_, "Failed to add element");
        return;
    }
    for (GstElement* child : {pipewiresrc_, queue_, videoflip_}) {
        if (!gst_bin_add(bin_, child)) GST_ERROR_OBJECT(bin_, "Failed to add element");
    }
    if (!gst_element_add_pad(GST_ELEMENT(bin_), ghost_)) GST_ERROR_OBJECT(bin_, "Failed to add pad");
    for (auto linked : {link(pipewiresrc_, queue_), link(queue_, videoflip_)}) {
        if (!linked) GST_ERROR_OBJECT(bin_, "%s", linked.error().message().c_str());
    }
    // The queue's sink pad holds the caps that pipewiresrc sends and passes upstream events to it.
    GstPad* queue_sink = gst_element_get_static_pad(queue_, "sink");
    gst_pad_add_probe(queue_sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, keep_stream_while_caps_fit, this, nullptr);
    gst_object_unref(queue_sink);
    GstPad* source = gst_element_get_static_pad(pipewiresrc_, "src");
    gst_pad_add_probe(source, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      follow_format_changes, this, nullptr);
    gst_object_unref(source);
}

GstStateChangeReturn PortalBin::change_state(GstStateChange transition, GstElementClass* parent_class,
                                             const std::function<vuq_base::Result<Opened>()>& exchange) {
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) return start(parent_class, exchange);
    const GstStateChangeReturn result = parent_class->change_state(GST_ELEMENT(bin_), transition);
    if (result == GST_STATE_CHANGE_FAILURE) return result;
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        renegotiating_ = false;
        auto reset = reset_chain();
        close_session();
        if (!reset) return fail_internal(reset.error());
    }
    return result;
}

GstStateChangeReturn PortalBin::start(GstElementClass* parent_class,
                                      const std::function<vuq_base::Result<Opened>()>& exchange) {
    if (auto prepared = prepare_chain(); !prepared) return fail_internal(prepared.error());
    auto opened = exchange();
    if (!opened) return fail_exchange(opened.error());

    GObject* source = G_OBJECT(pipewiresrc_);
    if (opened->node) {
        const std::string path = std::to_string(*opened->node);
        g_object_freeze_notify(source);
        g_object_set(source, "fd", opened->fd.get(), "path", path.c_str(), "do-timestamp", TRUE, "keepalive-time",
                     1000, "resend-last", TRUE, nullptr);
        g_object_thaw_notify(source);
    } else {
        g_object_set(source, "fd", opened->fd.get(), nullptr);
    }
    keep(std::move(opened->fd), std::move(opened->session));

    const GstStateChangeReturn result = parent_class->change_state(GST_ELEMENT(bin_), GST_STATE_CHANGE_NULL_TO_READY);
    // An element that stays in NULL holds no portal session.
    if (result == GST_STATE_CHANGE_FAILURE) close_session();
    return result;
}

bool PortalBin::has_videorate() const {
    return videorate_ != nullptr && GST_OBJECT_PARENT(videorate_) == GST_OBJECT(bin_);
}

Result<void> PortalBin::prepare_chain() {
    if (videorate_ == nullptr) return vuq_base::fail("Failed to add element");
    // A start that failed before may have left the chain as it was then.
    if (auto reset = reset_chain(); !reset) return reset;
    GstElement* end = videoflip_;
    if (downstream_wants_rate(ghost_)) {
        if (!gst_bin_add(bin_, videorate_)) return vuq_base::fail("Failed to add element");
        if (!gst_element_sync_state_with_parent(videorate_)) {
            return vuq_base::fail("Failed to sync state with parent");
        }
        if (auto linked = link(videoflip_, videorate_); !linked) return linked;
        end = videorate_;
    }
    return set_target(ghost_, end);
}

Result<void> PortalBin::reset_chain() {
    if (has_videorate()) {
        gst_element_unlink(videoflip_, videorate_);
        // The bin drops its reference; ours keeps the element for the next start.
        if (!gst_bin_remove(bin_, videorate_)) return vuq_base::fail("Failed to remove element");
        gst_element_set_state(videorate_, GST_STATE_NULL);
    }
    return set_target(ghost_, nullptr);
}

void PortalBin::keep(portal::UniqueFd fd, std::unique_ptr<portal::Session> session) {
    {
        std::lock_guard lock(fd_lock_);
        fd_ = std::move(fd);
    }
    std::unique_ptr<portal::Session> previous;
    {
        std::lock_guard lock(session_lock_);
        previous = std::exchange(session_, std::move(session));
    }
    // Not under the lock: closing waits for the portal.
    if (previous) (void)previous->close();
}

void PortalBin::close_session() {
    std::unique_ptr<portal::Session> session;
    {
        std::lock_guard lock(session_lock_);
        session = std::move(session_);
    }
    if (!session) return;
    if (auto closed = session->close(); !closed) {
        GST_WARNING_OBJECT(bin_, "Cannot close the portal session: %s", closed.error().full_text().c_str());
    }
}

GstStateChangeReturn PortalBin::fail_exchange(const vuq_base::Error& error) const {
    GST_ERROR_OBJECT(bin_, "%s", error.message().c_str());
    GST_DEBUG_OBJECT(bin_, "%s", error.full_text().c_str());
    // The text alone, without the debug text of a source position.
    GError* posted = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, error.message().c_str());
    gst_element_post_message(GST_ELEMENT(bin_), gst_message_new_error(GST_OBJECT(bin_), posted, nullptr));
    g_error_free(posted);
    return GST_STATE_CHANGE_FAILURE;
}

GstStateChangeReturn PortalBin::fail_internal(const vuq_base::Error& error) const {
    GST_ERROR_OBJECT(bin_, "%s", error.message().c_str());
    gst_element_message_full(GST_ELEMENT(bin_), GST_MESSAGE_ERROR, GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE,
                             g_strdup(error.message().c_str()), nullptr, __FILE__, GST_FUNCTION, __LINE__);
    return GST_STATE_CHANGE_FAILURE;
}

} // namespace gstvuqxdgdesktopportal::portal_bin
