#pragma once
// Element properties whose values are secrets: those named as credentials are
// (vuq_base::secrets::is_secret_name), and an element may mark others on their GParamSpec; every
// place that shows property values (logs, launch lines, device lists) shows the mask instead.

#include <glib-object.h>

namespace vuq_gst::secret {

// What is shown in place of a secret value.
inline constexpr const char* MASK = "********";

// Marks the property as holding a secret.
void mark(GParamSpec* spec);

// Whether the property holds a secret: it is marked, or its name is a credential's; false for
// nullptr.
bool is_marked(const GParamSpec* spec);

// Whether the element's class has a property of that name that holds a secret.
bool is_secret_property(GObject* object, const char* property_name);

} // namespace vuq_gst::secret
