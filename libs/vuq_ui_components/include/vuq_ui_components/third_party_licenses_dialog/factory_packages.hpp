#pragma once
// One library of the licences dialog: a row of the list ("<name> <version> (<licence>)", in the
// accent colour while its library is shown) and the stack of its licence pages, which the dialog
// shows beside the list while the row is active. The stack lives with the row, outside any window
// until it is shown, so each library keeps the page last picked there.

#include <string>

#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/factory.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/factory_licenses.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/messages.hpp"

typedef struct _GtkBox GtkBox;
typedef struct _GtkLabel GtkLabel;
typedef struct _GtkStack GtkStack;

namespace vuq_ui_components::third_party_licenses_dialog::factory_packages {

// The row's title.
std::string package_title(const helper::ThirdPartyLibrary& library);

class ThirdPartyLicensePackageModel {
public:
    using Init = helper::ThirdPartyLibrary;
    using Input = ThirdPartyLicensePackageMsg;
    using Output = NoMessage;
    using CommandOutput = NoMessage;
    using Root = GtkBox;
    static constexpr std::string_view type_path =
        "vuq_ui_components::third_party_licenses_dialog::factory_packages::ThirdPartyLicensePackageModel";

    static GtkBox* init_root();
    ThirdPartyLicensePackageModel(helper::ThirdPartyLibrary init, const DynamicIndex& index, GtkBox* root,
                                  const ComponentSender<ThirdPartyLicensePackageModel>& sender);
    ThirdPartyLicensePackageModel(const ThirdPartyLicensePackageModel&) = delete;
    ThirdPartyLicensePackageModel& operator=(const ThirdPartyLicensePackageModel&) = delete;
    ~ThirdPartyLicensePackageModel();
    void update(ThirdPartyLicensePackageMsg msg, const ComponentSender<ThirdPartyLicensePackageModel>& sender);
    void update_view(const ComponentSender<ThirdPartyLicensePackageModel>& sender);

    const std::string& title() const { return title_; }
    const std::string& package_name() const { return package_name_; }
    const DynamicIndex& index() const { return index_; }
    bool active() const { return active_; }
    GtkStack* stack() const { return stack_; }
    GtkLabel* label() const { return label_; }
    const FactoryVecDeque<factory_licenses::ThirdPartyLicenseTextModel>& license_pages() const {
        return license_pages_;
    }

private:
    std::string title_;
    std::string package_name_;
    GtkStack* stack_;  // a reference of the row's own; declared before the pages, so it outlives them
    FactoryVecDeque<factory_licenses::ThirdPartyLicenseTextModel> license_pages_;
    DynamicIndex index_;
    bool active_ = false;
    GtkLabel* label_;
};

}  // namespace vuq_ui_components::third_party_licenses_dialog::factory_packages
