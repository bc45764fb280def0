/*
 * Declares the component that shows one licence page. It is built from a helper::License, takes
 * and sends no messages, and has a scrolled window as its root. It keeps the licence name, the
 * text and the text buffer that shows it. Copying is deleted, so each page stays bound to the
 * widgets made for it.
 */
#pragma once
// One licence text of a library: a page of the library's stack, named and titled after the
// licence, showing the text read-only.

#include <string>

#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/third_party_licenses_dialog/helper.hpp"

typedef struct _GtkScrolledWindow GtkScrolledWindow;
typedef struct _GtkTextBuffer GtkTextBuffer;

namespace vuq_ui_components::third_party_licenses_dialog::factory_licenses {

class ThirdPartyLicenseTextModel {
public:
    using Init = helper::License;
    using Input = NoMessage;
    using Output = NoMessage;
    using CommandOutput = NoMessage;
    using Root = GtkScrolledWindow;
    // The fully qualified name of the class as a compile-time string.
    static constexpr std::string_view type_path =
        "vuq_ui_components::third_party_licenses_dialog::factory_licenses::ThirdPartyLicenseTextModel";

    static GtkScrolledWindow* init_root();
    // Takes the licence by value, so the name and text can be moved into the fields.
    ThirdPartyLicenseTextModel(helper::License init, const DynamicIndex& index, GtkScrolledWindow* root,
                               const ComponentSender<ThirdPartyLicenseTextModel>& sender);
    ThirdPartyLicenseTextModel(const ThirdPartyLicenseTextModel&) = delete;
    ThirdPartyLicenseTextModel& operator=(const ThirdPartyLicenseTextModel&) = delete;
    ~ThirdPartyLicenseTextModel();
    // Input is NoMessage, so there is nothing to handle and the body stays empty.
    void update(NoMessage, const ComponentSender<ThirdPartyLicenseTextModel>&) {}

    const std::string& license() const { return license_; }
    const std::string& text() const { return text_; }
    GtkTextBuffer* buffer() const { return buffer_; }

private:
    std::string license_;
    std::string text_;
    // Not a string copy: the GTK buffer whose contents are the licence text.
    GtkTextBuffer* buffer_;
};

}  // namespace vuq_ui_components::third_party_licenses_dialog::factory_licenses
