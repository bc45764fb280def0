/*
 * Builds the per-track tags XML for mkvpropedit from what mkvmerge and mkvextract report about a
 * closed file. track_uids walks the JSON identification with the streaming Reader and maps track
 * numbers to UIDs. track_tags_xml parses the extracted tags XML with GMarkup into a small Node
 * tree, keeps the tags aimed at one track alone, merges the new simple tags into them and writes
 * the tree back out with write_node. The parse callbacks share a ParseState whose stack of open
 * nodes starts at an unnamed root, so top-level elements become the root's children.
 */
#include "identity_tags/matroska_tags.hpp"

#include "vuq_base/json.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <optional>

namespace vuq_roraravu_service_lib::roraravu {

using vuq_base::Result;
using vuq_base::json::fill;
using vuq_base::json::Read;
using vuq_base::json::Reader;

namespace {

// An XML element: text or child elements (the tags XML has no attributes and no mixed content).
struct Node {
    std::string name;
    // Character data collected by on_text, untrimmed; write_node prints it only when the node has
    // no children.
    std::string text;
    std::vector<Node> children;

    // The first child of that name, or null; later siblings with the same name are never returned.
    const Node* child(std::string_view wanted) const {
        auto found = std::find_if(children.begin(), children.end(), [&](const Node& n) { return n.name == wanted; });
        return found != children.end() ? &*found : nullptr;
    }
};

// Strips spaces, tabs, CR and LF from both ends: "  7\n" gives "7", and an all-blank text gives an
// empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

struct ParseState {
    Node root;
    // Stack of elements still open; the root stays at its bottom, so every start tag has a parent.
    std::vector<Node*> open{&root};
};

void on_start(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer data, GError**) {
    auto* state = static_cast<ParseState*>(data);
    Node* parent = state->open.back();
    parent->children.push_back(Node{name, {}, {}});
    // Only the last child of each open node is on the stack, so closed siblings that this
    // push_back may relocate are never reached through it again.
    state->open.push_back(&parent->children.back());
}

void on_end(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    static_cast<ParseState*>(data)->open.pop_back();
}

void on_text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
    // Text is appended because one element can receive several text callbacks, such as the
    // whitespace around its child elements.
    static_cast<ParseState*>(data)->open.back()->text.append(text, length);
}

Result<Node> parse_xml(std::string_view text) {
    // mkvextract writes a byte-order mark first.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Only start, end and text callbacks are given; with a null passthrough callback, the XML
    // declaration and comments are dropped.
    static const GMarkupParser parser{on_start, on_end, on_text, nullptr, nullptr};
    ParseState state;
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &state, nullptr);
    GError* error = nullptr;
    // end_parse runs only after parse succeeded; it reports a document that stops inside an
    // element.
    const bool ok = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), &error) &&
                    g_markup_parse_context_end_parse(context, &error);
    g_markup_parse_context_free(context);
    if (!ok) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return vuq_base::fail(vuq_base::Error(std::move(message)).context("Cannot read the tags of the file"));
    }
    // The unnamed root is returned, and the document element is its child, hence child("Tags") at
    // the caller.
    return std::move(state.root);
}

// Indents two spaces per level. A leaf prints its trimmed, escaped text on one line; any other
// node prints only its children, dropping its own whitespace text.
void write_node(std::string& out, const Node& node, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    if (node.children.empty()) {
        gchar* escaped = g_markup_escape_text(trimmed(node.text).c_str(), -1);
        out += fmt::format("{}<{}>{}</{}>\n", indent, node.name, escaped, node.name);
        g_free(escaped);
        return;
    }
    out += fmt::format("{}<{}>\n", indent, node.name);
    for (const Node& child : node.children) write_node(out, child, depth + 1);
    out += fmt::format("{}</{}>\n", indent, node.name);
}

Node leaf(std::string name, std::string text) { return Node{std::move(name), std::move(text), {}}; }

// Whether the tag targets that track and nothing else.
bool targets_only(const Node& tag, std::uint64_t track_uid) {
    const Node* targets = tag.child("Targets");
    if (targets == nullptr) return false;
    std::vector<const Node*> uids;
    // Only children whose names end in "UID" count, so a TargetTypeValue beside the TrackUID still
    // matches, while a second UID, or a ChapterUID alone, does not.
    for (const Node& target : targets->children) {
        if (target.name.ends_with("UID")) uids.push_back(&target);
    }
    // Compared as decimal text after trimming: track_uid 7 matches a TrackUID element holding " 7
    // ".
    return uids.size() == 1 && uids.front()->name == "TrackUID" &&
           trimmed(uids.front()->text) == std::to_string(track_uid);
}

// The name of a simple tag.
std::string simple_name(const Node& simple) {
    const Node* name = simple.child("Name");
    return name != nullptr ? trimmed(name->text) : std::string();
}

} // namespace

// Expects an object whose "tracks" list holds objects with "properties" carrying "number" and
// "uid"; every other key at each level is skipped.
Result<std::map<std::uint64_t, std::uint64_t>> track_uids(std::string_view identification) {
    std::map<std::uint64_t, std::uint64_t> uids;
    Reader r(identification);
    auto read_track = [&]() -> Read<void> {
        std::optional<std::uint64_t> number, uid;
        auto done = r.map("track", [&](std::string key) -> Read<void> {
            if (key != "properties") return r.skip_value();
            return r.map("track properties", [&](std::string property) -> Read<void> {
                if (property == "number") return fill(number, r.u64());
                if (property == "uid") return fill(uid, r.u64());
                return r.skip_value();
            });
        });
        if (!done) return done;
        // A track lacking either property is left out; a repeated number keeps the later UID.
        if (number && uid) uids[*number] = *uid;
        return {};
    };
    auto done = r.map("identification", [&](std::string key) -> Read<void> {
        if (key != "tracks") return r.skip_value();
        return r.list_with(read_track);
    });
    if (!done) {
        // Only the reader's message is kept, under this function's own context.
        return vuq_base::fail(vuq_base::Error(done.error().text()).context("Cannot read the tracks of the file"));
    }
    return uids;
}

Result<std::string> track_tags_xml(std::string_view existing, std::uint64_t track_uid,
                                   const std::vector<std::pair<std::string, std::string>>& tags) {
    std::vector<Node> selected;
    // Blank input means the file has no tags, so parsing is skipped rather than failing on an
    // empty document.
    if (!trimmed(existing).empty()) {
        auto document = parse_xml(existing);
        if (!document) return std::unexpected(std::move(document.error()));
        if (const Node* all = document->child("Tags"); all != nullptr) {
            for (const Node& tag : all->children) {
                // Tags aimed at other tracks, at chapters or at the whole file are not selected.
                if (tag.name == "Tag" && targets_only(tag, track_uid)) selected.push_back(tag);
            }
        }
    }
    // When no tag targets the track alone, one new Tag whose only target is the TrackUID receives
    // the pairs.
    if (selected.empty()) {
        Node targets{"Targets", {}, {leaf("TrackUID", std::to_string(track_uid))}};
        selected.push_back(Node{"Tag", {}, {std::move(targets)}});
    }
    for (Node& tag : selected) {
        // Every kept tag loses the simple tags whose names are about to be written, so each name
        // is written once.
        std::erase_if(tag.children, [&](const Node& child) {
            if (child.name != "Simple") return false;
            const std::string name = simple_name(child);
            return std::any_of(tags.begin(), tags.end(), [&](const auto& tag_value) { return tag_value.first == name; });
        });
    }
    // All new pairs go into the first kept tag, in the caller's order. Example: no existing tags,
    // track 7 and (CURRENT_UUID, u) give one Tag with TrackUID 7 and one Simple whose Name is
    // CURRENT_UUID and whose String is u.
    for (const auto& [name, value] : tags) {
        selected.front().children.push_back(Node{"Simple", {}, {leaf("Name", name), leaf("String", value)}});
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tags>\n";
    for (const Node& tag : selected) write_node(xml, tag, 1);
    xml += "</Tags>\n";
    return xml;
}

} // namespace vuq_roraravu_service_lib::roraravu
