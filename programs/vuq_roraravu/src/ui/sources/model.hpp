#pragma once
// The configured sources on the main window's overview page: a group titled "Input" with an Add
// button, one row per source of the main window's list and a placeholder row while there is none.
// The list only shows and forwards: the main window adds, edits and removes, and sends
// SourcesChanged after every change of its list.
//
//   auto sources = launch<Sources>(configuration.sources()).forward(sender.input_sender(),
//       [](SourcesOutput out) { return UIModelMsg::Sources{std::move(out)}; });
//   sources.emit(SourcesMsg::SourcesChanged{});

#include <memory>
#include <string_view>

#include "configuration/cnf.hpp"
#include "ui/sources/factory.hpp"
#include "vuq_ui_components/factory.hpp"

typedef struct _AdwActionRow AdwActionRow;
typedef struct _AdwPreferencesGroup AdwPreferencesGroup;
typedef struct _GtkBox GtkBox;

namespace vuq_roraravu::ui::sources::model {

class Sources {
public:
    using Init = std::shared_ptr<configuration::cnf::SourceList>;
    using Input = SourcesMsg;
    using Output = SourcesOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = GtkBox;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::sources::model::Sources";

    static GtkBox* init_root();
    Sources(Init sources, GtkBox* root, const vuq_ui_components::ComponentSender<Sources>& sender);
    void update(SourcesMsg msg, const vuq_ui_components::ComponentSender<Sources>& sender);
    void update_view(const vuq_ui_components::ComponentSender<Sources>& sender);

    const vuq_ui_components::FactoryVecDeque<factory::SourceFactory>& rows() const { return *rows_; }
    AdwActionRow* placeholder() const { return placeholder_; }
    GtkWidget* add_button() const { return add_button_; }
    AdwPreferencesGroup* group() const { return group_; }

private:
    Init sources_;
    AdwPreferencesGroup* group_;
    AdwActionRow* placeholder_;
    GtkWidget* add_button_;
    std::unique_ptr<vuq_ui_components::FactoryVecDeque<factory::SourceFactory>> rows_;
};

}  // namespace vuq_roraravu::ui::sources::model
