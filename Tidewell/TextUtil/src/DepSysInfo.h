// Text look-ups shared by the device system-information readers and the HTTP and RTSP code:
// the text between two markers of a reply.
#pragma once

#include <string>
#include <string_view>

// Finds `startMarker` in `text` (exactly, or ignoring ASCII letter case when `exactCase` is
// false). The value starts after the marker, or at it with `keepMarker`. An empty `endMarker`
// takes the rest of the text; otherwise the value ends at the next `endMarker` after its start
// (same case rule). With `trim`, leading and trailing white space is removed. Returns 1 and
// stores the value in `out` (when not null), or 0 without touching `out` when a marker is
// missing. Never reads outside `text`.
int DepSysInfo_FindValue(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                         std::string* out, bool keepMarker, bool trim, bool exactCase);
