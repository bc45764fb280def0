#pragma once
// The recording graph: a Matroska muxer inside the split sink, and per configured source pad a
// source element with its video or audio chain, each linked to its own pad of the split sink.
//
//   auto created = std::make_shared<gst_helper::CreatedLocations>();
//   if (auto built = gst_helper::create_record_elements(created, pipeline, data, "sink_element"); !built)
//       ...  // drop the pipeline
//
// The split sink's "new-location" handler appends every file it opens to `created`.

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "roraravu_common/configuration/version4/records.hpp"
#include "vuq_base/error.hpp"

namespace vuq_roraravu_service_lib::gst_helper {

// Paths of every file a recording created, in the order they were opened. Owned by the roraravu;
// streaming threads append through a weak handle.
struct CreatedLocations {
    std::mutex mutex;
    std::vector<std::string> paths;
};

// Links the source pad the configuration names (by its template) to the chain bin's "sink": the
// always pad, a new request pad, or, for a sometimes template, the pad once the source adds it.
// Recordings and probes link this way, so a probe tests the pad that a recording would use.
vuq_base::Result<void> link_source_to_chain(GstElement* source_element, GstPadTemplate* pad_template,
                                            GstElement* chain);

// Builds the recording graph into the empty `pipeline` (NULL state). Runs on the main thread.
vuq_base::Result<void> create_record_elements(std::weak_ptr<CreatedLocations> created, GstPipeline* pipeline,
                                              const roraravu_common::configuration::version4::cnf::ConfigurationData& data,
                                              std::string_view sink_name);

}  // namespace vuq_roraravu_service_lib::gst_helper
