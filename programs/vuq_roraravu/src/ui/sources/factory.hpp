#pragma once
// One row of the sources list: a configured source under the display name of its element, with a
// delete and an edit button. A source whose element the service does not offer reads "Unknown
// source ..." in the error style until the element list names it.
//
//   FactoryVecDeque<SourceFactory> rows(containers::preferences_group(group), forward_to(...));
//   rows.push_back(sources[0]);   // the shared handle of the main window's list

#include <optional>
#include <string_view>

#include "configuration/source.hpp"
#include "ui/messages/sources.hpp"

typedef struct _AdwActionRow AdwActionRow;

namespace vuq_roraravu::ui::sources::factory {

class SourceFactory {
public:
    using Init = configuration::source::SourceHandle;
    using Input = SourceFactoryMsg;
    using Output = SourceFactoryOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwActionRow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::sources::factory::SourceFactory";

    static AdwActionRow* init_root();
    SourceFactory(Init source, const DynamicIndex& index, AdwActionRow* root,
                  const vuq_ui_components::ComponentSender<SourceFactory>& sender);
    void update(SourceFactoryMsg msg, const vuq_ui_components::ComponentSender<SourceFactory>& sender);

    const configuration::source::SourceHandle& source() const { return source_; }
    const std::optional<ElementDescription>& description() const { return description_; }
    GtkWidget* delete_button() const { return delete_button_; }
    GtkWidget* edit_button() const { return edit_button_; }

private:
    // Looks the element up again and shows what it found.
    void refresh();

    configuration::source::SourceHandle source_;
    // The row's place in the list, current whenever a button is clicked.
    DynamicIndex index_;
    std::optional<ElementDescription> description_;
    AdwActionRow* row_;
    GtkWidget* delete_button_;
    GtkWidget* edit_button_;
};

}  // namespace vuq_roraravu::ui::sources::factory
