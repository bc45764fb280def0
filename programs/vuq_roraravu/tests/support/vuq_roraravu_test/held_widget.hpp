#pragma once
// A widget kept alive by the test: comparing a row with one seen earlier means nothing once the
// earlier row is gone, since a new row may take its address.
//
//   vuq_roraravu_test::HeldWidget held(row);
//   ... EXPECT_EQ(current_row(), held.get());   // the very same row, not a new one in its place

#include <glib-object.h>

typedef struct _GtkWidget GtkWidget;

namespace vuq_roraravu_test {

class HeldWidget {
public:
    explicit HeldWidget(GtkWidget* widget) : widget_(widget) { g_object_ref(widget_); }
    HeldWidget(const HeldWidget&) = delete;
    HeldWidget& operator=(const HeldWidget&) = delete;
    ~HeldWidget() { g_object_unref(widget_); }
    GtkWidget* get() const { return widget_; }

private:
    GtkWidget* widget_;
};

}  // namespace vuq_roraravu_test
