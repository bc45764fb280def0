#pragma once
// Error texts shared by every pipeline builder: each `context_*` performs one GStreamer operation
// and, when it fails, returns an error with the fixed context message over GStreamer's failure.

#include "gst_helper/ref.hpp"

#include "vuq_base/error.hpp"

#include <gst/gst.h>

#include <span>
#include <string_view>

namespace vuq_roraravu_service_lib::gst_helper {

// The object's name, or "" when it has none.
std::string object_name(gpointer object);

// "Cannot find element '{element name}' pad template '{name}'".
vuq_base::Error error_cannot_find_pad_template(GstElement* element, std::string_view name);

// "Cannot find element factory of name '{name}'".
vuq_base::Error error_cannot_find_element_factory(std::string_view name);

// Makes an element (GStreamer's default name when `name` is null):
// "Cannot create element of factory name '{}'".
vuq_base::Result<Ref<GstElement>> context_cannot_create_element(std::string_view factory,
                                                                const char* name = nullptr);

// Adds every element to the bin: "Cannot add elements {names} to '{bin}'".
vuq_base::Result<void> context_cannot_add_elements(GstBin* bin,
                                                   std::span<GstElement* const> elements);

// Links the elements one after another: "Cannot link elements {names}".
vuq_base::Result<void> context_cannot_link_elements(std::span<GstElement* const> elements);

// "Cannot add element '{}' to '{}'".
vuq_base::Result<void> context_cannot_add_element(GstBin* container, GstElement* element);

// Links a stream's src pad to a requested pad of the split sink:
// "Cannot link element pad {src pad} to vuqsplitsink pad {template name}".
vuq_base::Result<void> context_cannot_link_pad_to_split_sink(GstPad* src, GstPad* sink,
                                                             std::string_view template_name);

// Links an encoder's src pad to the parser's sink: "Cannot link encoder pad {} to parser {}".
vuq_base::Result<void> context_cannot_link_encoder_to_parser(GstPad* src, GstElement* parser);

// "Cannot link pad {} to sink pad {}".
vuq_base::Result<void> context_cannot_link_pad_to_sink_pad(GstPad* src, GstPad* sink);

// Brings the element to its parent's state: "Cannot sync element '{}' state".
vuq_base::Result<void> context_cannot_sync_element_state(GstElement* element);

// Sets the pipeline to PLAYING: "Cannot set pipeline state to Playing".
vuq_base::Result<void> context_cannot_set_pipeline_state(GstElement* pipeline);

// Sets (or, with "", clears) a sentence that every error of the element gets after its message,
// such as what input an encoder was given: GStreamer's own message may not say why it failed.
// Callable from any thread.
void set_error_note(GstElement* element, std::string_view note);

// The error value of a bus error message:
// "Error form {source}: {message}", then " {note}" when the source has one (set_error_note),
// "\n\nAdditional debug info:\n{debug}" and "\n\nDetails:\n{field}: ({type}) {value}..." when the
// message carries them.
vuq_base::Error gst_error_to_anyhow(GstMessage* message);

} // namespace vuq_roraravu_service_lib::gst_helper
