#pragma once
// The recording configuration as the front end edits it. Its two parts are shared cells: the main
// window owns the model and hands the cells to the components that edit sources and output
// settings, which read and change them in place. Loading replaces the contents of the cells, never
// the cells, so every holder sees the loaded configuration.
//
//   GuiConfiguration model;                           // version 4, no sources, no file properties
//   model.load_from(std::move(loaded));               // a document of any version
//   auto sources = model.sources();                   // the shared list, for the source list component
//   Configuration out = model.to_configuration_data(); // always version 4, sharing nothing
//
// Only the GUI thread touches the model; what goes to background tasks is such an independent copy.

#include <memory>
#include <vector>

#include "configuration/source.hpp"
#include "roraravu_common/configuration/cnf.hpp"

namespace vuq_roraravu::configuration::cnf {

using roraravu_common::configuration::cnf::Configuration;

// The configured sources in configuration order.
using SourceList = std::vector<source::SourceHandle>;

class GuiConfiguration {
public:
    // Fresh cells holding the configuration brought to version 4.
    explicit GuiConfiguration(Configuration configuration = Configuration());

    // Replaces the contents of the two cells with the configuration brought to version 4. Sources
    // of the old list that a component still holds stay valid but no longer belong to the model.
    void load_from(Configuration configuration);

    // A new version 4 document with copies of the sources (in list order) and file properties.
    Configuration to_configuration_data() const;

    const std::shared_ptr<SourceList>& sources() const { return sources_; }
    const std::shared_ptr<source::v4::property::Properties>& record_file_properties() const {
        return record_file_properties_;
    }

private:
    std::shared_ptr<SourceList> sources_;
    std::shared_ptr<source::v4::property::Properties> record_file_properties_;
};

// The version 4 sources of the handles, in list order.
std::vector<source::v4::source::Source> sources_to_common(const SourceList& sources);

}  // namespace vuq_roraravu::configuration::cnf
