// Process-wide shared state and triggers: a write replaces the whole value and reaches every
// component that subscribed, in the order written; a component that has shut down is dropped.

#include "vuq_ui_components/message.hpp"
#include "vuq_ui_components/shared_state.hpp"

#include <vuq_ui_test/display.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui = vuq_ui_components;

namespace {

// Changed carries the items and Query carries nothing; they render as Changed([...]) and Query, as
// the expected strings show.
struct ListenerMsg {
    struct Changed {
        std::vector<std::string> items;
        VUQ_VARIANT_FIELDS(Changed, items)
    };
    VUQ_UNIT_VARIANT(Query);
    VUQ_MESSAGE_TYPE(ListenerMsg, Changed, Query)
};

// A worker that notes what it was told.
class Listener {
public:
    using Init = std::vector<std::string>*;
    using Input = ListenerMsg;
    using Output = ui::NoMessage;
    using CommandOutput = ui::NoMessage;
    static constexpr std::string_view type_path = "tests::Listener";

    Listener(std::vector<std::string>* heard, const ui::ComponentSender<Listener>&) : heard_(heard) {}
    // Records the debug text, for example Changed(["vp8enc"]).
    void update(ListenerMsg msg, const ui::ComponentSender<Listener>&) { heard_->push_back(debug_node(msg).text()); }

private:
    std::vector<std::string>* heard_;
};

}  // namespace

TEST(SharedState, AWriteReachesEverySubscriberUntilItsComponentIsGone) {
    // A fresh state holds an empty vector.
    ui::SharedState<std::vector<std::string>> items;
    EXPECT_TRUE(items.read()->empty());
    std::vector<std::string> first_heard, second_heard;
    auto first = ui::launch<Listener>(&first_heard).detach();
    auto second = ui::launch<Listener>(&second_heard).detach();
    for (auto* listener : {&first, &second}) {
        // For each write the mapping builds the message that subscriber receives.
        items.subscribe(listener->sender(), [](const std::vector<std::string>& now) {
            return ListenerMsg{ListenerMsg::Changed{now}};
        });
    }

    // Two writes before the loop runs: each subscriber receives both, in the order written, not
    // just the latest.
    items.write({"x264enc", "opusenc"});
    items.write({"vp8enc"});
    // read shows the whole latest value at once, before any subscriber has handled it.
    EXPECT_EQ(*items.read(), std::vector<std::string>{"vp8enc"});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return second_heard.size() == 2; }));
    const std::vector<std::string> expected = {"Changed([\"x264enc\", \"opusenc\"])", "Changed([\"vp8enc\"])"};
    EXPECT_EQ(first_heard, expected);
    EXPECT_EQ(second_heard, expected);

    // Ends the second listener; the write right after drops its subscription, leaving a count of
    // 1.
    second.reset();
    items.write({});
    EXPECT_EQ(items.subscriber_count(), 1u);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return first_heard.size() == 3; }));
    // The second listener heard nothing more after it was gone.
    EXPECT_EQ(second_heard.size(), 2u);
}

TEST(SharedState, ASubscriberWhoseComponentIsGoneIsDroppedAtTheNextSubscription) {
    ui::SharedState<std::vector<std::string>> items;
    ui::Trigger query;
    std::vector<std::string> heard;
    // Editors come and go (a dialog opened and closed again and again) while nothing is written.
    for (int i = 0; i < 5; ++i) {
        // Each editor is destroyed at the end of its iteration.
        auto editor = ui::launch<Listener>(&heard).detach();
        items.subscribe(editor.sender(), [](const std::vector<std::string>&) { return ListenerMsg{ListenerMsg::Query{}}; });
        query.subscribe(editor.sender(), ListenerMsg{ListenerMsg::Query{}});
    }
    auto kept = ui::launch<Listener>(&heard).detach();
    items.subscribe(kept.sender(), [](const std::vector<std::string>&) { return ListenerMsg{ListenerMsg::Query{}}; });
    query.subscribe(kept.sender(), ListenerMsg{ListenerMsg::Query{}});
    // The last subscription dropped every dead editor from both lists, leaving only kept.
    EXPECT_EQ(items.subscriber_count(), 1u);
    EXPECT_EQ(query.subscriber_count(), 1u);
}

TEST(SharedState, ATriggerCallsItsSubscribersOnEveryEmission) {
    ui::Trigger query;
    std::vector<std::string> heard;
    auto worker = ui::launch<Listener>(&heard).detach();
    query.subscribe(worker.sender(), ListenerMsg{ListenerMsg::Query{}});
    // Two emissions give two messages; emissions are not merged.
    query.emit();
    query.emit();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"Query", "Query"}));
    worker.reset();
    // The first emission after the worker is gone drops its subscription.
    query.emit();
    EXPECT_EQ(query.subscriber_count(), 0u);
}
