// The countries and consumer types a support request chooses from, and the lookups the form needs
// between a shown name and the code the support service expects.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace appsupport {

struct Country {
    std::string_view code;  // two letters
    std::string_view name;  // English, not localised
};

inline constexpr std::size_t kCountryCount = 247;

// Every country, in code order.
const std::array<Country, kCountryCount>& countryTable();

// The names as the picker lists them: sorted case-insensitively, as the locale compares them.
QStringList countryOptions();
// The code of a shown name; none for a text that names no country (the field's placeholder).
std::optional<QString> countryCodeForName(const QString& name);

// Consumer types: number and localisation key, in ascending order of the number (there is no 3).
struct ConsumerType {
    int number;
    const char* key;
};
inline constexpr std::array<ConsumerType, 4> kConsumerTypes{
    {{1, "End_user"}, {2, "Distributor"}, {4, "si_reseller"}, {5, "Others"}}};
// The localised names, in the order above.
QStringList consumerTypeOptions();
// The number of a shown (localised) name; none for any other text.
std::optional<int> consumerTypeNumberForName(const QString& name);

}  // namespace appsupport
