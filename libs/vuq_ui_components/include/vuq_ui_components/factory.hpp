#pragma once
// Lists of row components in a container widget: the owner keeps the rows in order, appends,
// removes, swaps and clears them; every row knows its current position (DynamicIndex) and sends
// it with its outputs, so the owner can tell which row spoke.
//
// A row is a component (component.hpp) whose constructor also takes its index:
//
//   class SourceRow {
//   public:
//       using Init = Source; using Input = SourceRowMsg; using Output = SourceRowOutput;
//       using CommandOutput = NoMessage; using Root = AdwActionRow;
//       static constexpr std::string_view type_path = "vuq_roraravu::ui::sources::factory::SourceFactory";
//       static AdwActionRow* init_root();
//       SourceRow(Source init, const DynamicIndex& index, AdwActionRow* root, const ComponentSender<SourceRow>& sender);
//       void update(SourceRowMsg msg, const ComponentSender<SourceRow>& sender);
//   };
//
//   FactoryVecDeque<SourceRow> rows(containers::preferences_group(group),
//                                   forward_to(sender.input_sender(), [](SourceRowOutput out) { ... }));
//   rows.push_back(source);
//   rows.send(0, SourceRowMsg{...});
//
// A row's root is put into the container before the row's constructor runs. Removing a row takes
// its root out of the container, shuts the row down (its model is destroyed) and ends its index:
// outputs it sent before, still queued for the owner, name no row any more and are dropped by
// removing or sending through the index:
//
//   [&](RowOutput::Remove& remove) { rows.remove(remove.index); }   // a second Remove does nothing
//
// Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "vuq_ui_components/component.hpp"

typedef struct _GtkBox GtkBox;
typedef struct _GtkListBox GtkListBox;
typedef struct _GtkStack GtkStack;
typedef struct _AdwPreferencesGroup AdwPreferencesGroup;

namespace vuq_ui_components {

// How rows get into and out of a container. `append` puts a row's root at the end and returns
// the widget the container made for it (a GtkListBoxRow in a list box, else the root itself).
struct FactoryContainer {
    GtkWidget* widget = nullptr;
    std::function<GtkWidget*(GtkWidget* root)> append;
    std::function<void(GtkWidget* root, GtkWidget* made)> remove;
};

namespace containers {
FactoryContainer box(GtkBox* box);
FactoryContainer list_box(GtkListBox* list_box);
FactoryContainer preferences_group(AdwPreferencesGroup* group);
// Rows become pages of the stack; a row sets its page's name and title itself
// (gtk_stack_get_page on its root).
FactoryContainer stack(GtkStack* stack);
}  // namespace containers

template <class F>
class FactoryVecDeque {
public:
    using Init = typename F::Init;
    using Input = typename F::Input;
    using Output = typename F::Output;

    explicit FactoryVecDeque(FactoryContainer container, OutputHandler<Output> outputs = {})
        : container_(std::move(container)),
          outputs_(std::make_shared<OutputHandler<Output>>(std::move(outputs))) {}
    FactoryVecDeque(const FactoryVecDeque&) = delete;
    FactoryVecDeque& operator=(const FactoryVecDeque&) = delete;
    ~FactoryVecDeque() { clear(); }

    GtkWidget* widget() const { return container_.widget; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    // Builds a row at the end and returns its index.
    DynamicIndex push_back(Init init) {
        DynamicIndex index(rows_.size());
        auto runtime = Runtime<F>::create();
        auto sender = runtime->sender();
        typename F::Root* root = F::init_root();
        GtkWidget* root_widget = reinterpret_cast<GtkWidget*>(root);
        Row row{runtime, index, nullptr};
        runtime->build(root_widget, [&] {
            row.made = container_.append(root_widget);
            return std::make_unique<F>(std::move(init), index, root, sender);
        });
        std::weak_ptr<OutputHandler<Output>> outputs = outputs_;
        runtime->set_output_handler([outputs](Output&& output) {
            if (auto handler = outputs.lock(); handler && *handler) (*handler)(std::move(output));
        });
        rows_.push_back(std::move(row));
        return index;
    }

    // Shuts the row down and takes it out; the rows behind it move up.
    void remove(std::size_t index) {
        Row row = std::move(rows_.at(index));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
        renumber(index);
        drop(row);
    }
    // The same for the row of `row`; false (nothing done) when that row is gone already.
    bool remove(const DynamicIndex& row) {
        const std::size_t at = row.current_index();
        if (at >= rows_.size() || !(rows_[at].index == row)) return false;
        remove(at);
        return true;
    }

    void clear() {
        auto rows = std::move(rows_);
        rows_.clear();
        for (auto& row : rows) drop(row);
    }

    // Exchanges two rows, in the list and in the container.
    void swap(std::size_t a, std::size_t b) {
        if (a == b) return;
        if (a > b) std::swap(a, b);
        (void)rows_.at(b);
        // Containers only append: the rows from `a` on are taken out and put back in order.
        for (std::size_t i = a; i < rows_.size(); ++i) container_.remove(root_of(rows_[i]), rows_[i].made);
        std::swap(rows_[a], rows_[b]);
        for (std::size_t i = a; i < rows_.size(); ++i) rows_[i].made = container_.append(root_of(rows_[i]));
        renumber(a);
    }

    // The row's model (the owner reads edited values from it).
    const F& get(std::size_t index) const { return rows_.at(index).runtime->model(); }
    GtkWidget* row_widget(std::size_t index) const { return root_of(rows_.at(index)); }
    const DynamicIndex& index_of(std::size_t index) const { return rows_.at(index).index; }

    bool send(std::size_t index, Input message) const {
        return rows_.at(index).runtime->input_sender().send(std::move(message));
    }
    // To the row of `row`; false when that row is gone.
    bool send(const DynamicIndex& row, Input message) const {
        const std::size_t at = row.current_index();
        if (at >= rows_.size() || !(rows_[at].index == row)) return false;
        return send(at, std::move(message));
    }
    void broadcast(const Input& message) const
        requires std::copy_constructible<Input>
    {
        for (const auto& row : rows_) row.runtime->input_sender().send(message);
    }

private:
    struct Row {
        std::shared_ptr<Runtime<F>> runtime;
        DynamicIndex index;
        GtkWidget* made;  // the container's widget for the row
    };

    static GtkWidget* root_of(const Row& row) { return row.runtime->root(); }

    void renumber(std::size_t from) {
        for (std::size_t i = from; i < rows_.size(); ++i) *rows_[i].index.cell_ = i;
    }

    void drop(Row& row) {
        *row.index.cell_ = DynamicIndex::kRemoved;
        GtkWidget* root = root_of(row);
        // The runtime keeps its own reference on the root until it has shut down.
        auto runtime = std::move(row.runtime);
        container_.remove(root, row.made);
        runtime->shut_down();
    }

    FactoryContainer container_;
    std::shared_ptr<OutputHandler<Output>> outputs_;
    std::vector<Row> rows_;
};

}  // namespace vuq_ui_components
