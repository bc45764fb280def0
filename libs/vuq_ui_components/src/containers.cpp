/*
 * Adapts GTK containers to FactoryContainer. Each adapter gives the container widget, an insert
 * function and a remove function. The insert function returns the widget that actually went into
 * the container. The remove function receives both the factory's root and that widget.
 */
#include "vuq_ui_components/factory.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace vuq_ui_components::containers {

FactoryContainer box(GtkBox* box) {
    return FactoryContainer{
        GTK_WIDGET(box),
        [box](GtkWidget* root) {
            gtk_box_append(box, root);
            return root;
        },
        [box](GtkWidget* root, GtkWidget*) { gtk_box_remove(box, root); },
    };
}

FactoryContainer list_box(GtkListBox* list_box) {
    return FactoryContainer{
        GTK_WIDGET(list_box),
        [list_box](GtkWidget* root) {
            gtk_list_box_append(list_box, root);
            // The list box wraps a root that is not a row in a new GtkListBoxRow. That row, the
            // root's parent, is what the remove function later receives.
            return GTK_IS_LIST_BOX_ROW(root) ? root : gtk_widget_get_parent(root);
        },
        [list_box](GtkWidget* root, GtkWidget* made) {
            // The row the list box made around the root goes; the root itself is kept for later.
            if (made != root) gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(made), nullptr);
            // A root that is itself a row equals made, so the row is removed directly.
            gtk_list_box_remove(list_box, made);
            (void)root;
        },
    };
}

FactoryContainer preferences_group(AdwPreferencesGroup* group) {
    return FactoryContainer{
        GTK_WIDGET(group),
        [group](GtkWidget* root) {
            adw_preferences_group_add(group, root);
            return root;
        },
        [group](GtkWidget* root, GtkWidget*) { adw_preferences_group_remove(group, root); },
    };
}

FactoryContainer stack(GtkStack* stack) {
    return FactoryContainer{
        GTK_WIDGET(stack),
        [stack](GtkWidget* root) {
            gtk_stack_add_child(stack, root);
            return root;
        },
        [stack](GtkWidget* root, GtkWidget*) { gtk_stack_remove(stack, root); },
    };
}

}  // namespace vuq_ui_components::containers
