#pragma once
// Combo rows that offer a fixed list of choices: an enumeration's members (property editor) or the
// values a caps field may take (capability editor). The closed row shows the selected choice, the
// drop-down list every choice with a check mark on the selected one.
//
//   GListStore* model = choice_list::enum_choices(elements);
//   adw_combo_row_set_model(combo, G_LIST_MODEL(model));
//   g_object_unref(model);
//   choice_list::set_enum_factories(combo);
//   const EnumElement* chosen = choice_list::enum_choice(adw_combo_row_get_selected_item(combo));

#include <span>

#include "roraravu_common/configuration/version4/property.hpp"
#include "roraravu_common/configuration/version4/property_spec.hpp"

typedef struct _GListStore GListStore;
typedef struct _AdwComboRow AdwComboRow;
typedef void* gpointer;

namespace vuq_roraravu::ui::choice_list {

namespace v4 = roraravu_common::configuration::version4;

// A new store (the caller owns it) with one item per element, in order, each holding a copy.
GListStore* enum_choices(std::span<const v4::property_spec::EnumElement> elements);
GListStore* value_choices(std::span<const v4::property::Property> values);

// The copy an item of such a store holds; null for null or an item of another store.
const v4::property_spec::EnumElement* enum_choice(gpointer item);
const v4::property::Property* value_choice(gpointer item);

// Closed row: the nick, the name as tooltip. Drop-down: the nick over the dimmed name.
void set_enum_factories(AdwComboRow* combo);
// Closed row and drop-down: the value as it stands in a caps text (30/1 for a fraction).
void set_value_factories(AdwComboRow* combo);

}  // namespace vuq_roraravu::ui::choice_list
