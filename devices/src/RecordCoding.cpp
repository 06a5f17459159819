/*
 * Converts optional string lists and tables to archive values and reads them back from a keyed
 * unarchiver. An absent optional is written as an empty Value, and a decoded value of the wrong
 * type gives nullopt, so absent stays distinct from an empty list. Damage inside a list or table
 * is tolerated element by element.
 */
#include "RecordCoding.h"

namespace devices::coding {

using platform::Array;
using platform::Value;

namespace {

Array toArray(const Strings& strings) {
    Array array;
    array.reserve(strings.size());
    for (const auto& s : strings)
        array.emplace_back(s);
    return array;
}

Strings stringsOf(const Array& array) {
    Strings strings;
    strings.reserve(array.size());
    for (const auto& element : array) {
        const std::string* s = element.string();
        // A non-string element becomes "" instead of being skipped, so later elements keep their
        // index.
        strings.push_back(s ? *s : std::string());
    }
    return strings;
}

}  // namespace

Value toValue(const std::optional<Strings>& strings) {
    if (!strings)
        return Value();
    return Value(toArray(*strings));
}

Value toValue(const std::optional<StringTable>& table) {
    if (!table)
        return Value();
    Array rows;
    rows.reserve(table->size());
    for (const auto& row : *table)
        rows.emplace_back(toArray(row));
    return Value(std::move(rows));
}

std::optional<std::string> decodeString(platform::KeyedUnarchiver& coder, std::string_view key) {
    Value value = coder.decodeObject(key);
    if (const std::string* s = value.string())
        return *s;
    return std::nullopt;
}

std::optional<Strings> decodeStrings(platform::KeyedUnarchiver& coder, std::string_view key) {
    Value value = coder.decodeObject(key);
    if (const Array* array = value.array())
        return stringsOf(*array);
    return std::nullopt;
}

std::optional<StringTable> decodeStringTable(platform::KeyedUnarchiver& coder, std::string_view key) {
    Value value = coder.decodeObject(key);
    const Array* rows = value.array();
    if (!rows)
        return std::nullopt;
    StringTable table;
    table.reserve(rows->size());
    for (const auto& row : *rows) {
        const Array* inner = row.array();
        // A row that is not an array becomes an empty row, which keeps the row count and the
        // positions of the others.
        table.push_back(inner ? stringsOf(*inner) : Strings());
    }
    return table;
}

}  // namespace devices::coding
