/*
 * Converts between a configuration document and the front end's shared model. The constructor
 * upgrades the document, wraps each source in its own SourceModel handle and puts the list and the
 * file properties into new shared cells. load_from reuses that path and moves the results into the
 * existing cells. to_configuration_data turns the handles back into common sources.
 */
#include "configuration/cnf.hpp"

#include <utility>

namespace vuq_roraravu::configuration::cnf {

namespace {

// Makes one new SourceModel per common source and keeps the input order; an empty list gives an
// empty list.
SourceList handles_of(std::vector<source::v4::source::Source> sources) {
    SourceList out;
    out.reserve(sources.size());
    for (const auto& s : sources) out.push_back(std::make_shared<source::SourceModel>(source::from_common_source(s)));
    return out;
}

}  // namespace

GuiConfiguration::GuiConfiguration(Configuration configuration) {
    auto data = roraravu_common::configuration::cnf::upgrade(std::move(configuration));
    sources_ = std::make_shared<SourceList>(handles_of(std::move(data.sources)));
    record_file_properties_ = std::make_shared<source::v4::property::Properties>(std::move(data.record_file_properties));
}

void GuiConfiguration::load_from(Configuration configuration) {
    // Only the temporary's contents are moved out, not its pointers, so every holder of the old
    // cells sees the loaded data.
    GuiConfiguration loaded(std::move(configuration));
    *sources_ = std::move(*loaded.sources_);
    *record_file_properties_ = std::move(*loaded.record_file_properties_);
}

Configuration GuiConfiguration::to_configuration_data() const {
    return Configuration(source::v4::cnf::ConfigurationData{sources_to_common(*sources_), *record_file_properties_});
}

std::vector<source::v4::source::Source> sources_to_common(const SourceList& sources) {
    std::vector<source::v4::source::Source> out;
    out.reserve(sources.size());
    for (const auto& handle : sources) out.push_back(source::to_common_source(*handle));
    return out;
}

}  // namespace vuq_roraravu::configuration::cnf
