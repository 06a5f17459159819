// The decisions of typing or scanning a cloud device ID, without a window: what an edit of one of
// the four short fields does (and where the focus goes next), which IDs are accepted, the form an
// ID reaches the portal in, and how a scanned ID is spread over the fields.
//
// An ID is a camera's MAC (12 hexadecimal digits, either case) or a video server's 16-character
// device ID ending in "N".
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace adding::cloudid {

// The four fields carry these tags, left to right, in one parent view.
inline constexpr int kFirstFieldTag = 1;
inline constexpr int kLastFieldTag = 4;
// Characters per field.
inline constexpr int kPartLength = 4;
// How long after an edit the focus moves to the neighbouring field.
inline constexpr double kFocusDelaySeconds = 0.1;

enum class Edit {
    Accept,
    Refuse,
    // A line feed, typed or pasted: it acts as the Return key and is never put into a field.
    Return,
};

struct TypingDecision {
    Edit edit = Edit::Accept;
    // The tag of the field that takes the focus kFocusDelaySeconds later, or 0 for none. A move
    // happens also when the edit itself is refused (a fifth character moves on, and is dropped).
    int focusTag = 0;
};

// An edit replacing `replacedLength` of `currentLength` characters (UTF-16 units, as the fields
// count them) by `replacement`, in the field tagged `tag`. Fields outside 1 to 4 accept anything.
// A space anywhere in the replacement is refused and nothing else happens; a full field (four or
// more characters after the edit) hands the focus to the next field, an emptied one to the
// previous; the edit stands when the field keeps at most four characters.
TypingDecision typingDecision(int tag, int currentLength, int replacedLength, std::u16string_view replacement);

// A MAC or a 16-character device ID (StringCategories' checks).
bool isAcceptedID(std::string_view id);
// The ID as the portal is asked about it: a MAC in upper case, a device ID as it stands.
std::string portalID(std::string_view id);
// The four field texts of an accepted ID: a MAC fills fields 1 to 3 and leaves 4 empty, a device
// ID fills all four. Anything else gives four empty texts.
std::array<std::string, 4> fieldTexts(std::string_view id);

}  // namespace adding::cloudid
