#pragma once
// The licences dialog: the libraries of the licence notice files (helper.hpp) listed by name, and
// the licence texts of the one shown, one switcher button per licence. The notice files are read
// once, by a background job the dialog starts when it is built; without any (or without a readable folder) the dialog says
// "No licenses found from third party vendors".
//
//   auto licenses = launch<ThirdPartyLicensesComponentModel>({}).detach();
//   gtk_window_set_transient_for(GTK_WINDOW(licenses.root()), main_window);
//   gtk_window_present(GTK_WINDOW(licenses.root()));     // the dialog never presents itself
//
// The rows are sorted by package name byte by byte (Zstd before alsa), equal names in file order.
// The first library is shown once they are read; closing (or Escape) only hides the window, and presenting it
// again shows the same library and page. Needs vuq_ui_components::init.

#include <variant>
#include <vector>

#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/factory.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/factory_packages.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/messages.hpp"

typedef struct _AdwWindow AdwWindow;
typedef struct _GtkListBox GtkListBox;
typedef struct _GtkStackSwitcher GtkStackSwitcher;

namespace vuq_ui_components::third_party_licenses_dialog::model {

// The notice files as read off the GUI thread, sorted for the list.
struct ThirdPartyLicensesComponentCmd {
    std::vector<helper::ThirdPartyLibrary> libraries;
};
// Loaded(3 libraries): the texts stay out of the trace.
vuq_base::DebugNode debug_node(const ThirdPartyLicensesComponentCmd& cmd);

class ThirdPartyLicensesComponentModel {
public:
    using Init = std::monostate;
    using Input = ThirdPartyLicensesComponentMsg;
    using Output = NoMessage;
    using CommandOutput = ThirdPartyLicensesComponentCmd;
    using Root = AdwWindow;
    static constexpr std::string_view type_path =
        "vuq_ui_components::third_party_licenses_dialog::model::ThirdPartyLicensesComponentModel";

    static AdwWindow* init_root();
    ThirdPartyLicensesComponentModel(Init, AdwWindow* root, const ComponentSender<ThirdPartyLicensesComponentModel>& sender);
    void update(ThirdPartyLicensesComponentMsg msg, const ComponentSender<ThirdPartyLicensesComponentModel>& sender);
    void update_cmd(ThirdPartyLicensesComponentCmd cmd, const ComponentSender<ThirdPartyLicensesComponentModel>& sender);
    void update_view(const ComponentSender<ThirdPartyLicensesComponentModel>& sender);

    using Packages = FactoryVecDeque<factory_packages::ThirdPartyLicensePackageModel>;
    const Packages& packages() const { return *packages_; }
    bool not_found() const { return not_found_; }
    // The notice files have been read (a moment after the dialog is built).
    bool loaded() const { return loaded_; }

    struct Widgets {
        GtkWidget* scrolled_window;
        GtkListBox* list_box;
        GtkWidget* status_page;
        GtkStackSwitcher* stack_switcher;
        GtkWidget* content_box;
    };
    const Widgets& widgets() const { return widgets_; }

private:
    // widget.cpp
    void build_view(AdwWindow* root, const ComponentSender<ThirdPartyLicensesComponentModel>& sender);

    Widgets widgets_{};
    std::unique_ptr<Packages> packages_;
    bool not_found_ = false;
    bool loaded_ = false;
};

}  // namespace vuq_ui_components::third_party_licenses_dialog::model
