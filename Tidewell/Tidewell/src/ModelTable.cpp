// The model table: every device family the library knows, as data in this one file.
//
// A model name says what the device speaks: its third character is the generation ('2' MJPEG
// over HTTP, '3' the Velk protocol, '4' to '6' the Drox protocol, '7' and '8' RTSP) and its fourth
// character, read as a hexadecimal digit, the number of camera channels. Families whose name
// begins "QW" or "JX" stream over RTSP although their generation digit says otherwise. The
// server types "Darwin" and "MJPEG" are known under the names Hamvex and Perlok.
#include "ModelTable.h"

#include <algorithm>
#include <array>

namespace {

using QNTR::ModelAliasRow;
using QNTR::ModelCapability;

// Alias rows: re-badged families, known under another name prefix.
constexpr std::array kAliasRows{
    ModelAliasRow{"Varrow-IP", "NQ"},
    ModelAliasRow{"Orlend-CM", "KR"},
    ModelAliasRow{"Sabline-V", "LM"},
};

// Links a model-name prefix to a family key. Several prefixes may share one key: "NQ711", "NQ712"
// and "NQ713" all lead to "NQ71", so the three use a single capability row.
struct FamilyRow {
    std::string_view prefix;
    // Must equal the family field of a capability row character for character; it is compared
    // whole, not as a prefix.
    std::string_view family;
};

// Family rows: the first row whose prefix begins a model name gives its family, so a longer
// prefix has to stand before a shorter one that begins it.
constexpr std::array kFamilyRows{
    // Generation 2: JPEG pictures over HTTP.
    FamilyRow{"NQ211", "NQ21"},
    FamilyRow{"NQ212", "NQ21"},
    FamilyRow{"NQ215", "NQ21W"},
    FamilyRow{"NQ241", "NQ24"},
    FamilyRow{"NQ281", "NQ28"},
    // Generation 3: the Velk protocol; the families with audio use its audio channel.
    FamilyRow{"NQ311", "NQ31A"},
    FamilyRow{"NQ312", "NQ31A"},
    FamilyRow{"NQ316", "NQ31"},
    FamilyRow{"NQ341", "NQ34"},
    // Generations 4 to 6: the Drox protocol.
    FamilyRow{"KR411", "KR41"},
    FamilyRow{"KR412", "KR41"},
    FamilyRow{"KR441", "KR44"},
    FamilyRow{"KR511", "KR51"},
    FamilyRow{"KR512", "KR51"},
    FamilyRow{"KR611", "KR61"},
    FamilyRow{"KR641", "KR64"},
    // Generations 4 to 6 that stream over RTSP.
    FamilyRow{"QW411", "QW41"},
    FamilyRow{"QW511", "QW51"},
    FamilyRow{"JX511", "JX51"},
    FamilyRow{"JX611", "JX61"},
    // Generations 7 and 8: RTSP.
    FamilyRow{"NQ711", "NQ71"},
    FamilyRow{"NQ712", "NQ71"},
    FamilyRow{"NQ713", "NQ71"},
    FamilyRow{"NQ721", "NQ72"},
    FamilyRow{"NQ741", "NQ74"},
    FamilyRow{"NQ811", "NQ81"},
    FamilyRow{"NQ812", "NQ81"},
    FamilyRow{"LM711", "LM71"},
    FamilyRow{"LM811", "LM81"},
    FamilyRow{"LM841", "LM84"},
    // RTSP-only cameras whose names do not follow the generation scheme.
    FamilyRow{QNTR::kModelPrefixRTSPOnly, "DQAK"},
    // The server types: "Darwin" (an RTSP recording server) and "MJPEG" (a JPEG push server).
    FamilyRow{QNTR::kModelNameDarwinServer, "HAMVEX"},
    FamilyRow{QNTR::kModelNameMJPEGServer, "PERLOK"},
};

// Filled by position, and all six members have the same type, so two paths swapped in an
// initialiser still compile. Keep each set in exactly this order.
struct CgiPaths {
    std::string_view video, control, recall, preset, dio, sendData;
};

constexpr CgiPaths kOlderCgi{"/cgi-bin/video.jpg",     "/cgi-bin/camctrl.cgi",    "/cgi-bin/recall.cgi",
                             "/cgi-bin/setpreset.cgi", "/cgi-bin/dido/getdi.cgi", "/cgi-bin/senddata.cgi"};
constexpr CgiPaths kNewerCgi{"/cgi-bin/viewer/video.jpg",  "/cgi-bin/camctrl/camctrl.cgi",
                             "/cgi-bin/viewer/recall.cgi", "/cgi-bin/operator/preset.cgi",
                             "/cgi-bin/dido/getdo.cgi",    "/cgi-bin/viewer/senddata.cgi"};
// Every view here is empty and its data() is null, so code reading the CGI fields of a server-type
// row has to test for empty before using the pointer.
constexpr CgiPaths kNoCgi{};

// Rows are filled by position, so a new member must be added at the same place in every row. Keys
// should stay unique: the look-up stops at the first row with a matching key and would never reach
// a second one.
struct CapabilityRow {
    std::string_view family;
    std::int32_t cameras;
    std::int32_t digitalInputs;
    std::int32_t digitalOutputs;
    std::uint32_t videoCodecs;
    std::uint32_t audioCodecs;
    // This text and defaultSize are copied into fixed arrays of the public record, so their
    // lengths are limited; capabilityRowsFit checks them during compilation.
    std::string_view defaultPath;
    std::string_view defaultSize;
    std::int32_t defaultQuality;
    std::int32_t defaultExtra[2];
    CgiPaths cgi;
};

// One bit per codec, so a row combines them with OR: JPEG | MPEG4 | H264 is 0x1 + 0x4 + 0x8 = 0xD.
constexpr std::uint32_t JPEG = 0x1, H263 = 0x2, MPEG4 = 0x4, H264 = 0x8;
// Audio bits start above the video bits, so the two groups never overlap even though they are
// stored in separate masks. AAC | AMR gives 0xC00.
constexpr std::uint32_t G7221 = 0x100, G729A = 0x200, AAC = 0x400, AMR = 0x800;

// Capability rows, one per family key.
constexpr std::array kCapabilityRows{
    CapabilityRow{"NQ21", 1, 1, 1, JPEG, 0, "/cgi-bin/video.jpg", "320x240", 3, {5, 0}, kOlderCgi},
    CapabilityRow{"NQ21W", 1, 0, 0, JPEG, 0, "/cgi-bin/video.jpg", "176x144", 3, {5, 0}, kOlderCgi},
    CapabilityRow{"NQ24", 4, 4, 4, JPEG, 0, "/cgi-bin/video.jpg", "352x240", 3, {5, 0}, kOlderCgi},
    CapabilityRow{"NQ28", 8, 8, 8, JPEG, 0, "/cgi-bin/video.jpg", "352x240", 3, {5, 0}, kOlderCgi},
    CapabilityRow{"NQ31A", 1, 1, 1, JPEG | H263, G729A, "/cgi-bin/video.jpg", "352x288", 3, {15, 1}, kOlderCgi},
    CapabilityRow{"NQ31", 1, 1, 1, JPEG | H263, 0, "/cgi-bin/video.jpg", "352x288", 3, {15, 0}, kOlderCgi},
    CapabilityRow{"NQ34", 4, 4, 4, JPEG | H263, 0, "/cgi-bin/video.jpg", "352x240", 3, {15, 0}, kOlderCgi},
    CapabilityRow{
        "KR41", 1, 1, 1, JPEG | MPEG4, G7221 | AMR, "/cgi-bin/viewer/video.jpg", "640x480", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"KR44", 4, 4, 4, JPEG | MPEG4, AMR, "/cgi-bin/viewer/video.jpg", "352x240", 4, {30, 1}, kNewerCgi},
    CapabilityRow{
        "KR51", 1, 1, 1, JPEG | MPEG4, AAC | AMR, "/cgi-bin/viewer/video.jpg", "640x480", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"KR61",
                  1,
                  1,
                  1,
                  JPEG | MPEG4 | H264,
                  AAC | AMR,
                  "/cgi-bin/viewer/video.jpg",
                  "1280x720",
                  4,
                  {30, 1},
                  kNewerCgi},
    CapabilityRow{
        "KR64", 4, 4, 4, JPEG | MPEG4 | H264, AAC, "/cgi-bin/viewer/video.jpg", "704x480", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"QW41", 1, 1, 1, JPEG | MPEG4, AAC, "/live.sdp", "640x480", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"QW51", 1, 1, 1, JPEG | MPEG4 | H264, AAC, "/live.sdp", "1280x720", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"JX51", 1, 0, 0, JPEG | MPEG4 | H264, AAC, "/live.sdp", "1280x720", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"JX61", 1, 1, 1, JPEG | MPEG4 | H264, AAC | AMR, "/live.sdp", "1920x1080", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"NQ71", 1, 1, 1, JPEG | MPEG4 | H264, AAC | AMR, "/live.sdp", "1280x720", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"NQ72", 2, 2, 2, JPEG | MPEG4 | H264, AAC | AMR, "/live.sdp", "1280x720", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"NQ74", 4, 4, 4, JPEG | MPEG4 | H264, AAC, "/live.sdp", "704x480", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"NQ81", 1, 1, 1, JPEG | H264, AAC, "/live.sdp", "1920x1080", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"LM71", 1, 1, 1, JPEG | MPEG4 | H264, AAC, "/live.sdp", "1280x720", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"LM81", 1, 1, 1, JPEG | H264, AAC, "/live.sdp", "1920x1080", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"LM84", 4, 4, 4, JPEG | H264, AAC, "/live.sdp", "1280x720", 4, {30, 1}, kNewerCgi},
    CapabilityRow{"DQAK", 1, 1, 1, JPEG | H264, AAC, "/live.sdp", "1920x1080", 4, {30, 1}, kNewerCgi},
    CapabilityRow{
        "HAMVEX", 1, 0, 0, JPEG | H263 | MPEG4 | H264, G7221 | G729A | AAC | AMR, "/live.sdp", "", 0, {0, 0}, kNoCgi},
    CapabilityRow{"PERLOK", 1, 0, 0, JPEG, 0, "/cgi-bin/video.jpg", "640x480", 3, {5, 0}, kNoCgi},
};

// The table is data; these checks keep it well formed when rows are added.
constexpr bool aliasRowsWellFormed() {
    for (const ModelAliasRow& row : kAliasRows) {
        // The name length must be exact because ModelTable_Normalize uses the constant to decide
        // whether enough characters follow the alias. The longest replacement, 6 characters, plus
        // the 5-character tail gives 11, the same length as an ordinary key name.
        if (row.name.size() != QNTR::kModelAliasNameLength ||
            row.replacement.size() > QNTR::kModelAliasReplacementMax) {
            return false;
        }
    }
    return true;
}

// Checks one direction only: each family key must be found among the capability rows, while a
// capability row that no prefix leads to passes unnoticed.
constexpr bool everyFamilyHasCapabilities() {
    for (const FamilyRow& family : kFamilyRows) {
        bool found = false;
        for (const CapabilityRow& row : kCapabilityRows) {
            found = found || row.family == family.family;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

constexpr bool capabilityRowsFit() {
    for (const CapabilityRow& row : kCapabilityRows) {
        // The limits leave out the terminator, for which the record's arrays have one extra byte,
        // so a text exactly at the limit still fits. "1920x1080" uses 9 of the 10 characters
        // allowed for a size.
        if (row.defaultPath.size() > QNTR::kModelDefaultPathMax ||
            row.defaultSize.size() > QNTR::kModelDefaultSizeMax) {
            return false;
        }
    }
    return true;
}

// These are evaluated during compilation, so a malformed row stops the build instead of failing a
// look-up at run time.
static_assert(aliasRowsWellFormed(), "alias names have 9 characters, replacements at most 6");
static_assert(everyFamilyHasCapabilities(), "every family key needs a capability row");
static_assert(capabilityRowsFit(), "default paths and sizes must fit the capability record");

// Cuts the text to leave room for a terminator. Capacity must be at least 1, since capacity - 1
// would wrap around for 0. "1280x720" copied into 11 bytes gives n = min(8, 10) = 8, and bytes 8
// to 10 become zero.
void copyBounded(char* dest, std::size_t capacity, std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), n, dest);
    // Clears the whole remainder, which both terminates the text and leaves no old bytes behind
    // it; an empty text gives an all-zero field.
    std::fill(dest + n, dest + capacity, '\0');
}

// Takes the capacity from the array type, so it cannot disagree with the field's declaration. It
// accepts real arrays only, not pointers.
template <std::size_t N>
void copyBounded(char (&dest)[N], std::string_view text) {
    copyBounded(dest, N, text);
}

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run and the
// caller owns nothing.
std::span<const QNTR::ModelAliasRow> ModelTable_Aliases() { return kAliasRows; }

// Aliases are tried before family prefixes. Success through an alias does not promise a known
// family, because the rewritten name is not checked here; "Varrow-IP99999" becomes "NQ99999",
// which only ModelTable_Lookup then rejects.
int ModelTable_Normalize(std::string_view name, std::string* keyName) {
    // More than 13 characters means at least 9 + 5, so the tail taken below is always a full 5
    // characters.
    if (name.size() > QNTR::kModelAliasNameLength + 4) {
        for (const ModelAliasRow& row : kAliasRows) {
            if (name.starts_with(row.name)) {
                if (keyName != nullptr) {
                    *keyName = std::string(row.replacement);
                    // "Varrow-IP7110X" becomes "NQ" + "7110X" = "NQ7110X", and anything after the
                    // fourteenth character is dropped. The name is read after keyName has been
                    // overwritten, so it must not be a view into that same string.
                    keyName->append(name.substr(row.name.size(), QNTR::kModelAliasTailLength));
                }
                return 0;
            }
        }
    }
    // Shorter names fail even when a family prefix would match: "Hamvex" has 6 characters and is
    // found only by calling ModelTable_Lookup directly. "Dunmore-QAK" has exactly 11 and passes.
    if (name.size() >= QNTR::kModelKeyNameLength) {
        for (const FamilyRow& row : kFamilyRows) {
            if (name.starts_with(row.prefix)) {
                if (keyName != nullptr) {
                    keyName->assign(name.substr(0, QNTR::kModelKeyNameLength));
                }
                return 0;
            }
        }
    }
    // On failure keyName has not been touched.
    return -1;
}

// Works in two steps, from prefix to family key and from family key to capabilities. The
// comparison is case-sensitive, and there is no minimum length beyond that of the matching prefix.
int ModelTable_Lookup(std::string_view name, QNTR::ModelCapability* out) {
    const auto family = std::find_if(kFamilyRows.begin(), kFamilyRows.end(),
                                     [name](const FamilyRow& row) { return name.starts_with(row.prefix); });
    if (family == kFamilyRows.end()) {
        return -1;
    }
    const auto row = std::find_if(kCapabilityRows.begin(), kCapabilityRows.end(),
                                  [family](const CapabilityRow& r) { return r.family == family->family; });
    // The compile-time check on family keys already ensures a match for the present rows; this
    // keeps the iterator from being dereferenced at the end all the same.
    if (row == kCapabilityRows.end()) {
        return -1;
    }
    // A null out turns the call into a plain test for a known name. The record is written only
    // once both rows are found, so a failed call leaves the caller's record unchanged.
    if (out != nullptr) {
        *out = QNTR::ModelCapability{};
        // Stores the name as passed in, not the family key. When called through ModelTable_Find
        // that is the normalised name, such as "NQ7110X" for an aliased camera.
        copyBounded(out->modelName, name);
        out->cameraCount = row->cameras;
        out->digitalInputCount = row->digitalInputs;
        out->digitalOutputCount = row->digitalOutputs;
        out->videoCodecMask = row->videoCodecs;
        out->audioCodecMask = row->audioCodecs;
        copyBounded(out->defaultPath, row->defaultPath);
        copyBounded(out->defaultSize, row->defaultSize);
        out->defaultQuality = row->defaultQuality;
        out->defaultExtra[0] = row->defaultExtra[0];
        out->defaultExtra[1] = row->defaultExtra[1];
        // The CGI views are not copied as text: they point at string literals, so they remain
        // valid after the call and after the record is copied.
        out->videoCgi = row->cgi.video;
        out->controlCgi = row->cgi.control;
        out->recallCgi = row->cgi.recall;
        out->presetCgi = row->cgi.preset;
        out->dioCgi = row->cgi.dio;
        out->sendDataCgi = row->cgi.sendData;
    }
    return 0;
}

// Uses a local key string, which keeps the caller's name intact while it is rewritten. The result
// is -1 if either the rewriting or the look-up fails.
int ModelTable_Find(std::string_view name, QNTR::ModelCapability* out) {
    std::string keyName;
    if (ModelTable_Normalize(name, &keyName) != 0) {
        return -1;
    }
    return ModelTable_Lookup(keyName, out);
}
