#pragma once
// What the screen-cast and the camera source share: the chain pipewiresrc ! queue ! videoflip,
// a videorate behind it while downstream asks for a frame rate, the ghost pad "src", the
// PipeWire remote's descriptor and the open portal session.

#include <gstvuqxdgdesktopportal/portal/client.hpp>

#include <vuq_base/error.hpp>

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace gstvuqxdgdesktopportal::portal_bin {

// The caps of both sources' "src" pad template: raw video of every format, size and rate.
GstCaps* template_caps();
// What both sources' element classes share: the "src" template of those caps, and no clock of
// their own for the pipeline (see portal_bin.cpp).
void init_element_class(GstElementClass* element_class);

// What a portal exchange hands over for the capture: the remote's descriptor, the open session
// (none for the camera) and the stream's PipeWire node (none: pipewiresrc reads what the remote
// offers it).
struct Opened {
    portal::UniqueFd fd;
    std::unique_ptr<portal::Session> session;
    std::optional<std::uint32_t> node;
};

class PortalBin {
public:
    // Creates the children of `bin` (not yet added).
    explicit PortalBin(GstBin* bin);
    ~PortalBin();
    PortalBin(const PortalBin&) = delete;
    PortalBin& operator=(const PortalBin&) = delete;

    // After the parent's construction: adds pipewiresrc, queue and videoflip and links them, and
    // adds the ghost pad "src" without a target.
    void constructed();

    // The state change of the source. NULL to READY prepares the chain, asks the portal through
    // `exchange` (which may wait for the user; no lock of the element is held meanwhile) and
    // points pipewiresrc at what it opened; after READY to NULL the chain is taken back and the
    // session closed. A failed exchange fails the change with an error message (resource,
    // open-read) that holds the exchange's own text.
    GstStateChangeReturn change_state(GstStateChange transition, GstElementClass* parent_class,
                                      const std::function<vuq_base::Result<Opened>()>& exchange);

    GstElement* pipewiresrc() const { return pipewiresrc_; }

private:
    GstStateChangeReturn start(GstElementClass* parent_class,
                               const std::function<vuq_base::Result<Opened>()>& exchange);
    // Takes a videorate into the chain when downstream wants a frame rate, and points the ghost
    // pad at the chain's end.
    vuq_base::Result<void> prepare_chain();
    // Takes videorate out again and clears the ghost pad's target.
    vuq_base::Result<void> reset_chain();
    bool has_videorate() const;

    // Keeps the remote's descriptor (closing the one held before) and the session.
    void keep(portal::UniqueFd fd, std::unique_ptr<portal::Session> session);
    // Closes the portal session, if one is open. No lock is held while the portal answers.
    void close_session();

    // Pad probes: reconfigure requests on their way to pipewiresrc, and what pipewiresrc sends.
    static GstPadProbeReturn keep_stream_while_caps_fit(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn follow_format_changes(GstPad* pad, GstPadProbeInfo* info, gpointer data);

    GstStateChangeReturn fail_exchange(const vuq_base::Error& error) const;
    // A bin operation that failed during a state change.
    GstStateChangeReturn fail_internal(const vuq_base::Error& error) const;

    GstBin* bin_;
    GstElement* pipewiresrc_ = nullptr;
    GstElement* queue_ = nullptr;
    GstElement* videoflip_ = nullptr;
    GstElement* videorate_ = nullptr;
    GstPad* ghost_ = nullptr;

    std::mutex fd_lock_;
    portal::UniqueFd fd_;
    std::mutex session_lock_;
    std::unique_ptr<portal::Session> session_;
    // Set once pipewiresrc was asked to negotiate a new format of the stream, until new caps come.
    std::atomic<bool> renegotiating_{false};
};

} // namespace gstvuqxdgdesktopportal::portal_bin
