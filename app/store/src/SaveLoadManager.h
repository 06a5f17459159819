// The per-user file store: the one place where the application's per-user collections reach the
// disk. A collection is a Dictionary of archivable values, kept in "<Documents>/<name>.plist" as
// a keyed archive that nests three levels: "Key" -> root dictionary {file name -> {item key ->
// data}}, each item's data being a keyed archive of that value alone. Files of device passwords
// are encrypted as a whole with the at-rest pass phrase (AES-256-CBC, SHA-256 of the phrase,
// zero IV, PKCS #7; no header).
//
// An encrypted file ends in a check, so that a flipped bit is found instead of loaded as a
// changed record (and saved back as good at the next change):
//   cipher text | the 16 bytes kCheckMarker | HMAC-SHA256 of (cipher text | marker)
// under the check key of the pass phrase (AESData::checkTagWithString). A file without the
// marker is one written before the check existed: it still opens, without a check, and gets one
// at its next save. Plain files stay plain keyed archives, as they always were.
//
// What the files cannot say of themselves the store notes beside the Documents folder, in
// "<Documents>/../StoreChecks/<escaped name>.check" (one small text note per file, written
// atomically after the file):
//   - of an encrypted file, that it has been written (or found) with its check: from then on a
//     file of that name without the check was cut, and is Unreadable like one whose check fails;
//   - of a plain file, the SHA-256 of the bytes its last save wrote and the file they went into
//     (inode and modification time): while the file is that same file, other bytes in it are
//     rot, and it is Unreadable. A file that another writer wrote since (an earlier build, a copy
//     put back), or one without a note, loads as it always did and is noted at its next save.
// A note that does not read back whole counts as none.
#pragma once

#include "platform/Value.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace livestore {

enum class StoreStatus {
    Ok,           // done (a load of a file without an entry for the name adds nothing)
    NoFile,       // load: there is no file (or it is empty); nothing was added
    Unreadable,   // the file exists but cannot be read, fails its check (or has lost it), is not
                  // what the store's note says it wrote, cannot be decrypted or decoded, or one of
                  // its items cannot be decoded: a load adds nothing and a save leaves the file as
                  // it is
    WriteFailed,  // save: the file could not be written, or a value cannot be archived as it is
                  // (text with a NUL, an object that is not a record); it keeps its previous content
    BadName,      // the name is empty, holds a NUL or is too long for a file name; nothing was
                  // read or written
    NoKey,        // an encrypted file while there is no at-rest pass phrase; nothing read or written
};

const char* toString(StoreStatus status);

// What sits between the cipher text and the check of an encrypted file.
inline constexpr std::uint8_t kCheckMarker[16] = {'o', 'r', 'v', 'i', 's', 't', 'o', '-',
                                                  'c', 'h', 'e', 'c', 'k', '-', 'v', '1'};

// A file that could not be read, moved out of the way (setAsideIfUnreadable).
struct SetAside {
    StoreStatus status = StoreStatus::Ok;  // Ok or NoFile: nothing was done
    std::filesystem::path keptAs;          // Unreadable: where the file now is; empty when it
                                           // could not be moved and stays where it was
};

// Class operations only. Every call holds one lock for the class for its whole length, so a load
// and a save, or two saves, never interleave; a caller's own load-change-save sequence is not
// covered by it.
class SaveLoadManager {
public:
    SaveLoadManager() = delete;

    // Reads the file's entry for `fileName` and sets each item into `into` under its key; keys
    // only `into` holds stay. Anything but Ok leaves `into` untouched. `ecrypt` (sic) says the
    // file is encrypted; it must be the same for every load and save of one name.
    static StoreStatus loadPlistTo(platform::Dictionary& into, std::string_view fileName, bool ecrypt);

    // Replaces the file's entry for `fileName` with one archived item per key of `from` (items
    // `from` no longer holds are gone); other entries of the file stay. Writes atomically: a
    // temporary file (owner-only) in the same folder is written, synced and renamed over the old
    // one. A file that exists but is Unreadable is never overwritten.
    static StoreStatus savePlistFrom(const platform::Dictionary& from, std::string_view fileName, bool ecrypt);

    // The file of a name: "<Documents>/<escaped name>.plist", or nothing for a name that cannot
    // be a file name (empty, holding a NUL, or too long once escaped).
    static std::optional<std::filesystem::path> pathForFileName(std::string_view fileName);

    // For the start of the program. Reads the file as a load does, and when it is Unreadable,
    // renames it, byte for byte, to "<file>.damaged" (or "<file>.damaged-2", -3... never over an
    // earlier copy) in the same folder, so that the program starts without it and its next save
    // writes a new file while the old content stays on disk. Any other status leaves the file.
    // The record classes of its items must be registered, or the file reads as Unreadable.
    static SetAside setAsideIfUnreadable(std::string_view fileName, bool ecrypt);

    // The names of the store files in the Documents folder (as the callers pass them), sorted;
    // files whose names the store does not make are not listed.
    static std::vector<std::string> storeFileNames();

    // Whether the store keeps a note on a file of that name (see above): a file of the name was
    // written, or read with its check, at some time. The note stays when the file is cut, set
    // aside or deleted by hand, so a name with a note and no file names a file that was lost.
    static bool hasNote(std::string_view fileName);

    // For the start of the program: removes the temporary files that saves cut short left in
    // the Documents folder and among the notes (".<file>.XXXXXX", the store's own pattern and
    // nothing else). A file that a save of this or another process is writing is left alone:
    // saves hold the class lock and a lock on their temporary file while they write. Returns how
    // many were removed.
    static std::size_t removeStaleTemporaries();

    // The name's form on disk. Names without '/', '\\', '%' or a leading '.' stay as they are;
    // those characters become "%2F", "%5C", "%25" and "%2E", so a name can never leave the
    // Documents folder ("..", "a/b") and two names never share a file.
    static std::string escapedFileName(std::string_view fileName);
};

}  // namespace livestore
