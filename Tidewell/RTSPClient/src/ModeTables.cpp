// The stop codes of every transport mode in one table: a row per failure of the shared dialogue,
// a column per mode, so that what each transport reports for the same device stands side by side.
#include "BaseMode.h"
#include "HTTPMode.h"
#include "MulticastMode.h"
#include "TCPMode.h"
#include "UDPMode.h"

namespace QNTR::Network::RTSP {

namespace {

// The column order is also the numeric order of ModeKind, because ModeTable_For uses the kind as
// the index. Every table below keeps this order, so a new mode needs a column in each of them.
constexpr int kColumns = 4;  // TCP, UDP, tunnel, multicast

// One row binds a field of ModeTable, through a pointer to member, to its value in each mode.
// column() writes through that pointer, so adding a row is enough to have the field set for all
// four modes.
struct CodeRow {
    std::int32_t ModeTable::*field;
    // A row with fewer than four codes still compiles and has its missing columns set to 0, which
    // reads the same as a step the mode lacks.
    std::int32_t code[kColumns];
};

// A mode without the step has 0 in its column (the UDP and multicast modes have no interleaved
// stream; the tunnel has no connect step of its own, its halves report their refusals).
constexpr CodeRow kCodeRows[] = {
    {&ModeTable::stoppedState, {kTCPStateStopped, kUDPStateStopped, kHTTPStateStopped, kMcastStateStopped}},
    {&ModeTable::noVideoTrack,
     {kTCPStopNoVideoTrack, kUDPStopNoVideoTrack, kHTTPStopNoVideoTrack, kMcastStopDescription}},
    {&ModeTable::describeRead,
     {kTCPStopDescribeRead, kUDPStopDescribeRead, kHTTPStopDescribeStatus, kMcastStopDescribeRead}},
    {&ModeTable::describeStatus,
     {kTCPStopDescribeStatus, kUDPStopDescribeStatus, kHTTPStopDescribeStatus, kMcastStopDescribeStatus}},
    {&ModeTable::describeTooLong,
     {kTCPStopDescribeTooLong, kUDPStopDescribeTooLong, kHTTPStopDescribeTooLong, kMcastStopDescribeStatus}},
    {&ModeTable::unavailable, {kTCPStopUnavailable, kUDPStopUnavailable, kHTTPStopUnavailable, kMcastStopUnavailable}},
    {&ModeTable::authFailed, {kTCPStopAuthFailed, kUDPStopAuthFailed, kHTTPStopAuthFailed, kMcastStopAuthFailed}},
    {&ModeTable::connect, {kTCPStopConnect, kUDPStopConnect, 0, kMcastStopConnect}},
    {&ModeTable::playRefused, {kTCPStopReplyStatus, kUDPStopPlayStatus, kHTTPStopPlayStatus, kMcastStopPlayStatus}},
    {&ModeTable::transportRefused,
     {kRTSPStopTransportRefused, kRTSPStopTransportRefused, kRTSPStopTransportRefused, kRTSPStopTransportRefused}},
    {&ModeTable::frameTooLong, {kTCPStopLength, 0, kHTTPStopLength, 0}},
    {&ModeTable::replyTooLong, {kTCPStopLength, 0, kHTTPStopBufferOverflow, 0}},
    {&ModeTable::replyMalformed, {kTCPStopReplyStatus, 0, kHTTPStopReplyMalformed, 0}},
    {&ModeTable::noStartAfterFrame, {kTCPStopStartWord, 0, kHTTPStopStartWord, 0}},
    {&ModeTable::noStartAfterReply, {kTCPStopEnded, 0, kHTTPStopStartWord, 0}},
    {&ModeTable::noStartFirst, {kTCPStopUnknownStart, 0, kHTTPStopStartWord, 0}},
    {&ModeTable::teardownAnswered, {kTCPStopEnded, 0, kHTTPStopEnded, 0}},
    {&ModeTable::teardownRefused, {kTCPStopReplyStatus, 0, kHTTPStopReplyStatus, 0}},
};

// By medium: video, audio, metadata.
struct MediumRow {
    // The parentheses make this a pointer to a member that is an array of three; without them it
    // would declare an array of three pointers.
    std::int32_t (ModeTable::*field)[3];
    // Indexed by mode first, then by medium. In the sessionMissing row, code[3][2] is multicast
    // metadata, the one medium of that mode with a code of its own there.
    std::int32_t code[kColumns][3];
};

// How finely a failure is told apart differs by mode. TCP uses one code for a refused SETUP but
// one per medium for setupFailed, UDP uses one per medium in both rows, and the tunnel uses a
// single code throughout both.
constexpr MediumRow kMediumRows[] = {
    {&ModeTable::setupRefused,
     {{kTCPStopSetupStatus, kTCPStopSetupStatus, kTCPStopSetupStatus},
      {kUDPStopSetupVideo, kUDPStopSetupAudio, kUDPStopSetupMetadata},
      {kHTTPStopSetupStatus, kHTTPStopSetupStatus, kHTTPStopSetupStatus},
      {kMcastStopSetup, kMcastStopSetup, kMcastStopSetup}}},
    {&ModeTable::sessionMissing,
     {{kTCPStopSession, kTCPStopSession, kTCPStopSession},
      {kUDPStopSession, kUDPStopSession, kUDPStopSession},
      {kHTTPStopSession, kHTTPStopSession, kHTTPStopSession},
      {kMcastStopSetup, kMcastStopSetup, kMcastStopSetupMetadataSession}}},
    {&ModeTable::setupFailed,
     {{kTCPStopSetupVideo, kTCPStopSetupAudio, kTCPStopSetupMetadata},
      {kUDPStopSetupVideo, kUDPStopSetupAudio, kUDPStopSetupMetadata},
      {kHTTPStopSetupStatus, kHTTPStopSetupStatus, kHTTPStopSetupStatus},
      {kMcastStopSetup, kMcastStopSetup, kMcastStopSetup}}},
};

// stopStreaming(reason) for reasons 0 to 5.
constexpr std::int32_t kStopReasons[kColumns][6] = {
    {kTCPStopNormal, kTCPStopNormal, kTCPStopReason2, kTCPStopReason3, kTCPStopBye, kTCPStopReason5},
    {kUDPStopNormal, kUDPStopNormal, kUDPStopReason2, kUDPStopReason3, kUDPStopBye, kUDPStopReason5},
    {kHTTPStopNormal, kHTTPStopOther, kHTTPStopNormal, kHTTPStopReason3, kHTTPStopBye, kHTTPStopReason5},
    {kMcastStopNormal, kMcastStopNormal, kMcastStopDescribedOverHTTP, kMcastStopReason3, kMcastStopNormal,
     kMcastStopNormal},
};

// Same scheme as CodeRow, for the switches that change how the shared dialogue behaves rather than
// what it reports.
struct FlagRow {
    bool ModeTable::*field;
    bool value[kColumns];
};

// The tunnel's column differs most: it alone lacks defaultLiveRange, and it alone sets the three
// flags between the first and the last row. The last flag is shared by TCP and the tunnel, the two
// modes with an interleaved stream.
constexpr FlagRow kFlagRows[] = {
    {&ModeTable::defaultLiveRange, {true, true, false, true}},
    {&ModeTable::refusalsByStatus, {false, false, true, false}},
    {&ModeTable::schemeRefusalIsAuthFailure, {false, false, true, false}},
    {&ModeTable::scaleAfterPauseReply, {false, false, true, false}},
    {&ModeTable::badRequestRefusesTransport, {true, false, true, false}},
};

// Turns one column of all the tables into the ModeTable of one mode; c runs from 0 to 3. For c = 2
// stoppedState becomes kHTTPStateStopped, which is 8. A field that has no row here is not written.
ModeTable column(int c) {
    ModeTable table;
    for (const CodeRow& row : kCodeRows) {
        table.*row.field = row.code[c];
    }
    for (const MediumRow& row : kMediumRows) {
        // The index m is the medium's place in the row: 0 video, 1 audio, 2 metadata.
        for (int m = 0; m < 3; ++m) {
            (table.*row.field)[m] = row.code[c][m];
        }
    }
    // The reason is itself the index, so column 2 puts kHTTPStopOther at stopReasons[1]. The bound
    // of 6 must match the width of kStopReasons.
    for (int r = 0; r < 6; ++r) {
        table.stopReasons[r] = kStopReasons[c][r];
    }
    for (const FlagRow& row : kFlagRows) {
        table.*row.field = row.value[c];
    }
    return table;
}

}  // namespace

// Gives a mode its table; MulticastMode, for one, passes it to its base while it is being
// constructed.
const ModeTable& ModeTable_For(ModeKind kind) {
    // Built on the first call, and the language makes that safe when several threads arrive
    // together. The tables are const and live until the program ends, so a mode may hold the
    // reference and read it without a lock.
    static const ModeTable tables[kColumns] = {column(0), column(1), column(2), column(3)};
    // The kind is not range-checked, so it must be one of the four with a column.
    return tables[static_cast<int>(kind)];
}

}  // namespace QNTR::Network::RTSP
