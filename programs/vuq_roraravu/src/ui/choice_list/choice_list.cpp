/*
 * Builds list stores whose items are plain GObjects, each carrying a heap copy of one choice under
 * a key for its kind, and gives an AdwComboRow two factories that read those copies. The closed
 * factory fills one label per item from the Member's texts function. The popup factory builds a
 * title, an optional dimmed description and a check mark per row, and keeps references to them on
 * the list item. On bind it connects a watcher to the combo's selected-item notification so the
 * check mark follows the selection; unbind disconnects it and teardown drops the kept widgets.
 */
#include "ui/choice_list/choice_list.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <string>

namespace vuq_roraravu::ui::choice_list {

namespace {

// The two kinds use different keys, so an enumeration item has nothing under kValueKey and
// value_choice returns null for it, and the other way round.
constexpr const char* kEnumKey = "vuq-enum-choice";
constexpr const char* kValueKey = "vuq-value-choice";

// Keys on a popup list item: the three widgets setup creates once per list item, and the id of the
// selection handler its current bind connected.
constexpr const char* kTitleKey = "data_key_title";
constexpr const char* kDescriptionKey = "data_key_description";
constexpr const char* kCheckmarkKey = "data_key_checkmark";
constexpr const char* kHandlerKey = "data_key_handler_id";

// Each item owns its copy through the destroy notify, so the copy lives as long as the item. The
// store takes its own reference on append, so the unref leaves the store as the item's only owner,
// and the returned store has one reference for the caller.
template <class T>
GListStore* store_of(std::span<const T> values, const char* key) {
    GListStore* store = g_list_store_new(G_TYPE_OBJECT);
    for (const T& value : values) {
        GObject* item = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        g_object_set_data_full(item, key, new T(value), [](gpointer data) { delete static_cast<T*>(data); });
        g_list_store_append(store, item);
        g_object_unref(item);
    }
    return store;
}

// Null when the item is null, is not a GObject, or has nothing under this key.
template <class T>
const T* choice_of(gpointer item, const char* key) {
    if (item == nullptr || !G_IS_OBJECT(item)) return nullptr;
    return static_cast<const T*>(g_object_get_data(G_OBJECT(item), key));
}

// What a member shows of one item.
struct Texts {
    std::string title;
    std::string description;  // enumerations only
};

struct Member {
    Texts (*texts)(gpointer item);
    bool with_description;  // tooltip of the closed row, second line of the drop-down row
};

// The nick becomes the title and the name the description; a null element gives two empty texts.
Texts enum_texts(gpointer item) {
    const auto* element = enum_choice(item);
    if (element == nullptr) return {};
    return {element->nick, element->name};
}

// Values have no description; a value get_val_as_string cannot render shows as an empty title.
Texts value_texts(gpointer item) {
    const auto* value = value_choice(item);
    if (value == nullptr) return {};
    return {v4::property::get_val_as_string(*value).value_or(""), {}};
}

// Both members have static storage, so their addresses can be passed as signal user data with no
// destroy notify.
constexpr Member kEnumMember{enum_texts, true};
constexpr Member kValueMember{value_texts, false};

void closed_setup(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer) {
    gtk_list_item_set_child(list_item, gtk_label_new(nullptr));
}

// The tooltip is set only for members with a description, so value rows keep no tooltip.
void closed_bind(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer data) {
    const auto* member = static_cast<const Member*>(data);
    GtkWidget* label = gtk_list_item_get_child(list_item);
    if (label == nullptr) return;
    const Texts texts = member->texts(gtk_list_item_get_item(list_item));
    gtk_label_set_text(GTK_LABEL(label), texts.title.c_str());
    if (member->with_description) gtk_widget_set_tooltip_text(label, texts.description.c_str());
}

// The member is passed without a destroy notify because it is one of the static constants; the
// cast only fits the non-const gpointer parameter.
GtkListItemFactory* closed_factory(const Member& member) {
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(closed_setup), nullptr);
    g_signal_connect(factory, "bind", G_CALLBACK(closed_bind), const_cast<Member*>(&member));
    return factory;
}

// The popup handlers reach the combo row through a weak reference: the factory may outlive it.
struct PopupData {
    const Member* member;
    GWeakRef combo;
};

// The selection watcher of one bound drop-down row.
struct Watcher {
    // Weak references keep the handler, which stays on the combo until unbind disconnects it, from
    // keeping the list item or its check mark alive.
    GWeakRef list_item;
    GWeakRef checkmark;
};

// Opacity, not visibility, so the check mark keeps its space in the row whether shown or not; it
// is opaque only for the item the combo has selected.
void set_check_opacity(AdwComboRow* combo, GtkListItem* list_item, GtkWidget* checkmark) {
    const bool selected = adw_combo_row_get_selected_item(combo) == gtk_list_item_get_item(list_item);
    gtk_widget_set_opacity(checkmark, selected ? 1.0 : 0.0);
}

// g_weak_ref_get returns a strong reference or null; both references taken here are released at
// the end, whichever branch ran.
void on_selected_item(GObject* combo, GParamSpec*, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    auto* list_item = static_cast<GtkListItem*>(g_weak_ref_get(&watcher->list_item));
    auto* checkmark = static_cast<GtkWidget*>(g_weak_ref_get(&watcher->checkmark));
    if (list_item != nullptr && checkmark != nullptr) {
        set_check_opacity(ADW_COMBO_ROW(combo), list_item, checkmark);
    } else {
        g_debug("choice list: the list item or its check mark is gone");
    }
    if (list_item != nullptr) g_object_unref(list_item);
    if (checkmark != nullptr) g_object_unref(checkmark);
}

// Destroy notify of the connection: runs when unbind disconnects the handler or the combo is
// finalized, and clears both weak references before freeing.
void free_watcher(gpointer data, GClosure*) {
    auto* watcher = static_cast<Watcher*>(data);
    g_weak_ref_clear(&watcher->list_item);
    g_weak_ref_clear(&watcher->checkmark);
    delete watcher;
}

// The list item holds its own reference to the widget, so bind can find it by key after the row is
// built.
void keep_on(GtkListItem* list_item, const char* key, GtkWidget* widget) {
    g_object_set_data_full(G_OBJECT(list_item), key, g_object_ref(widget), g_object_unref);
}

// A description label exists only for members with a description, so popup_bind finds null under
// kDescriptionKey for value rows and skips it.
void popup_setup(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer data) {
    const auto* popup = static_cast<const PopupData*>(data);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(texts), title);
    keep_on(list_item, kTitleKey, title);
    if (popup->member->with_description) {
        GtkWidget* description = gtk_label_new(nullptr);
        gtk_widget_set_halign(description, GTK_ALIGN_START);
        gtk_widget_add_css_class(description, "dim-label");
        gtk_box_append(GTK_BOX(texts), description);
        keep_on(list_item, kDescriptionKey, description);
    }
    GtkWidget* checkmark = gtk_image_new_from_icon_name("check-plain");
    gtk_box_append(GTK_BOX(row), texts);
    gtk_box_append(GTK_BOX(row), checkmark);
    keep_on(list_item, kCheckmarkKey, checkmark);
    gtk_list_item_set_child(list_item, row);
}

// Each bind connects a fresh watcher and records its id; the initial opacity is set here because
// the notification fires only when the selection later changes.
void popup_bind(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer data) {
    auto* popup = static_cast<PopupData*>(data);
    // A null combo means the row is gone, and nothing is bound; otherwise the strong reference
    // taken here is released at the end.
    auto* combo = static_cast<AdwComboRow*>(g_weak_ref_get(&popup->combo));
    if (combo == nullptr) {
        g_debug("choice list: bind after the combo row is gone");
        return;
    }
    const Texts texts = popup->member->texts(gtk_list_item_get_item(list_item));
    auto* title = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(list_item), kTitleKey));
    auto* description = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(list_item), kDescriptionKey));
    auto* checkmark = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(list_item), kCheckmarkKey));
    if (title != nullptr) gtk_label_set_text(GTK_LABEL(title), texts.title.c_str());
    if (description != nullptr) gtk_label_set_text(GTK_LABEL(description), texts.description.c_str());
    if (checkmark != nullptr) {
        auto* watcher = new Watcher;
        g_weak_ref_init(&watcher->list_item, list_item);
        g_weak_ref_init(&watcher->checkmark, checkmark);
        const gulong handler = g_signal_connect_data(combo, "notify::selected-item", G_CALLBACK(on_selected_item),
                                                     watcher, free_watcher, GConnectFlags{});
        // Handler ids from g_signal_connect_data are never 0, so popup_unbind reads a missing
        // entry as no handler to disconnect.
        g_object_set_data(G_OBJECT(list_item), kHandlerKey, GSIZE_TO_POINTER(handler));
        set_check_opacity(combo, list_item, checkmark);
    }
    g_object_unref(combo);
}

// Stealing removes the id, so a later unbind cannot disconnect the same handler twice;
// disconnecting runs free_watcher.
void popup_unbind(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer data) {
    auto* popup = static_cast<PopupData*>(data);
    auto* combo = static_cast<AdwComboRow*>(g_weak_ref_get(&popup->combo));
    if (combo == nullptr) {
        g_debug("choice list: unbind after the combo row is gone");
        return;
    }
    const auto handler = static_cast<gulong>(GPOINTER_TO_SIZE(g_object_steal_data(G_OBJECT(list_item), kHandlerKey)));
    if (handler != 0) g_signal_handler_disconnect(combo, handler);
    g_object_unref(combo);
}

// Stealing instead of clearing skips the destroy notify, so each widget reference is dropped once,
// here; the handler entry is only removed, as unbind already disconnected it.
void popup_teardown(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer) {
    for (const char* key : {kTitleKey, kDescriptionKey, kCheckmarkKey}) {
        if (gpointer widget = g_object_steal_data(G_OBJECT(list_item), key)) g_object_unref(widget);
    }
    g_object_steal_data(G_OBJECT(list_item), kHandlerKey);
}

// The factory owns the popup data through its object data, so the weak reference is cleared and
// the data freed with the factory; all four handlers share that pointer.
GtkListItemFactory* popup_factory(const Member& member, AdwComboRow* combo) {
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    auto* data = new PopupData{&member, {}};
    g_weak_ref_init(&data->combo, combo);
    g_object_set_data_full(G_OBJECT(factory), "vuq-popup-data", data, [](gpointer d) {
        auto* popup = static_cast<PopupData*>(d);
        g_weak_ref_clear(&popup->combo);
        delete popup;
    });
    g_signal_connect(factory, "setup", G_CALLBACK(popup_setup), data);
    g_signal_connect(factory, "bind", G_CALLBACK(popup_bind), data);
    g_signal_connect(factory, "unbind", G_CALLBACK(popup_unbind), data);
    g_signal_connect(factory, "teardown", G_CALLBACK(popup_teardown), data);
    return factory;
}

// The combo row keeps its own reference to each factory, so the local reference is dropped right
// after each set.
void set_factories(AdwComboRow* combo, const Member& member) {
    GtkListItemFactory* closed = closed_factory(member);
    adw_combo_row_set_factory(combo, closed);
    g_object_unref(closed);
    GtkListItemFactory* popup = popup_factory(member, combo);
    adw_combo_row_set_list_factory(combo, popup);
    g_object_unref(popup);
}

}  // namespace

GListStore* enum_choices(std::span<const v4::property_spec::EnumElement> elements) {
    return store_of(elements, kEnumKey);
}

GListStore* value_choices(std::span<const v4::property::Property> values) { return store_of(values, kValueKey); }

const v4::property_spec::EnumElement* enum_choice(gpointer item) {
    return choice_of<v4::property_spec::EnumElement>(item, kEnumKey);
}

const v4::property::Property* value_choice(gpointer item) { return choice_of<v4::property::Property>(item, kValueKey); }

void set_enum_factories(AdwComboRow* combo) { set_factories(combo, kEnumMember); }

void set_value_factories(AdwComboRow* combo) { set_factories(combo, kValueMember); }

}  // namespace vuq_roraravu::ui::choice_list
