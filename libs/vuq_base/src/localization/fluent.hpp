#pragma once
// The Fluent subset the catalogues use: parsing a resource and formatting its patterns.

#include "vuq_base/error.hpp"
#include "vuq_base/localization.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuq_base::localization::fluent {

struct Expression {
    enum class Kind { StringLiteral, NumberLiteral, Variable, MessageReference, TermReference };
    Kind kind;
    std::string name;       // literal value, variable name or referenced id
    std::string attribute;  // of a reference; empty for none
    // The named arguments of a term call, -term(name: "text", count: 3): the only values the
    // term's own variables see.
    std::vector<std::pair<std::string, std::string>> arguments{};
};

struct PatternElement {
    bool is_text = true;
    std::string text;
    Expression expression{};
};

using Pattern = std::vector<PatternElement>;

struct Entry {
    std::optional<Pattern> value;
    std::map<std::string, Pattern, std::less<>> attributes;
};

struct Resource {
    std::map<std::string, Entry, std::less<>> messages;
    std::map<std::string, Entry, std::less<>> terms;
};

// Parses a whole resource; the first syntax error fails it.
Result<Resource> parse(std::string_view source);

// Formats `pattern` of `resource`; problems are appended to `errors` and rendered as Fluent does
// ({$name} for a missing variable, {id} for a missing message).
std::string format_pattern(const Resource& resource, const Pattern& pattern, const FluentArgs* args,
                           std::vector<std::string>& errors);

} // namespace vuq_base::localization::fluent
