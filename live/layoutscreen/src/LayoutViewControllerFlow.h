// Steps the group switch and the server synchronisation share, kept beside the screen's class.
// Main thread only.
#pragma once

namespace livelayoutscreen {

class LayoutViewController;

// The end of a group's arrival on screen: its last page when that was asked for (whose streams
// start 0.5 s later), otherwise the page count, title and indicators of the page shown and its
// streams.
void showArrivedGroup(LayoutViewController& screen);

}  // namespace livelayoutscreen
