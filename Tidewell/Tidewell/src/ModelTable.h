// Model table: what the library knows about each device family, looked up by model name, so a
// connection can choose the device-generation protocol and its defaults without asking the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace QNTR {

inline constexpr std::size_t kModelNameMax = 40;         // characters of a model name
inline constexpr std::size_t kModelKeyNameLength = 11;   // a long model name is looked up by this many
inline constexpr std::size_t kModelAliasNameLength = 9;  // characters of an alias row's name
inline constexpr std::size_t kModelAliasReplacementMax = 6;
inline constexpr std::size_t kModelAliasTailLength = 5;  // characters kept after an alias name
inline constexpr std::size_t kModelDefaultPathMax = 128;
inline constexpr std::size_t kModelDefaultSizeMax = 10;

// The capability record of one device family, as handed out by a look-up. Text fields are
// always zero-terminated.
struct ModelCapability {
    char modelName[kModelNameMax + 1];
    std::int32_t cameraCount;
    std::int32_t digitalInputCount;
    std::int32_t digitalOutputCount;
    std::uint32_t videoCodecMask;  // media type bits 1, 2, 4, 8 and 0x10 (H.265)
    std::uint32_t audioCodecMask;  // media type bits 0x100 to 0x800
    char defaultPath[kModelDefaultPathMax + 1];
    char defaultSize[kModelDefaultSizeMax + 1];
    std::int32_t defaultQuality;
    // Two further per-family defaults, carried into the connection's model results.
    std::int32_t defaultExtra[2];
    // The family's CGI paths (video, camera control, preset recall, preset setting, digital
    // input and output, sending data). Point into the table; the streaming library does not use them.
    std::string_view videoCgi;
    std::string_view controlCgi;
    std::string_view recallCgi;
    std::string_view presetCgi;
    std::string_view dioCgi;
    std::string_view sendDataCgi;
};

// An alias row: model names of a re-badged family begin with `name` (exactly kModelAliasNameLength
// characters) and are known under `replacement` followed by the rest of the name.
struct ModelAliasRow {
    std::string_view name;
    std::string_view replacement;
};

// The names the table must know for the "Darwin" and "MJPEG" server types.
inline constexpr std::string_view kModelNameDarwinServer = "Hamvex";
inline constexpr std::string_view kModelNameMJPEGServer = "Perlok";
// Names beginning with this are streamed over RTSP whatever their third character says.
inline constexpr std::string_view kModelPrefixRTSPOnly = "Dunmore-QAK";

}  // namespace QNTR

// The alias rows, in table order.
std::span<const QNTR::ModelAliasRow> ModelTable_Aliases();

// Rewrites a device model name into the name it is looked up by: a name longer than 13
// characters that begins with an alias row's name becomes the row's replacement followed by the
// 5 characters after it; otherwise a name longer than 10 characters that begins with a family
// prefix becomes its first 11 characters. Returns 0 and stores the result in `keyName` (when
// not null), or -1 when neither applies.
int ModelTable_Normalize(std::string_view name, std::string* keyName);

// Looks the name up as it is: the first family row whose prefix begins the name gives the family,
// whose capability row is copied to `out` (when not null) with `name` (cut to 40 characters) as
// its model name. Returns 0, or -1 when no row matches.
int ModelTable_Lookup(std::string_view name, QNTR::ModelCapability* out);

// Normalises, then looks up. Returns 0 or -1.
int ModelTable_Find(std::string_view name, QNTR::ModelCapability* out);
