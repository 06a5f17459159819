// The per-user store files at the start of the program: the temporary files of saves cut short
// are removed, and every store file that cannot be read (damaged on disk, failing its check, or
// holding a record this build does not know) is set aside as "<file>.damaged" so that the program starts without it, its next save writes a
// new file, and the old bytes stay on disk for recovery. Each one is logged; the application
// delegate tells the user about them in one alert (damagedStoresMessage). A user switch (an
// account signing in, or signing out back to the local user) checks that user's files the same
// way before any screen reads them: they may have been damaged since the start, and a damaged
// file left in place would refuse every save of the new user's changes until the next start.
//
// A store file that is gone although the store wrote it (deleted by hand, lost with a restore of
// the Documents folder alone) is told as missing, so that a camera list that vanished is not
// taken for one the user never filled. Two witnesses say that a file was there: the store's own
// note beside the Documents folder, and the list of the user's stores in the user defaults
// ("StoresKept", written at the start, at a user switch and at quit), for a file deleted with
// its note. The pins' own stores are left to the pins, which refuse the cameras they protected
// and say so.
//
// Each loss is told once: a store set aside or found missing is written again at once, empty, so
// that its note and its file agree and the next start has nothing to tell (the pins' stores
// excepted, whose loss must stay known to the pins).
//
// Setting the file aside rather than keeping it in place: a store whose file cannot be read
// refuses every save to it (nothing the user never saw is written over), so left in place it
// would keep the user from adding or changing anything of that kind until someone removed the
// file by hand. Moved aside, nothing is lost and the program can be used at once.
//
// Every kind of record the files hold must be registered with the keyed unarchiver first (the
// program registers the kinds of the modules above the delegate before launch), or its files
// would read as damaged.
//
// Main thread, at launch and at a user switch, before any screen reads the stores.
#pragma once

#include <QString>

namespace platform {
class UserDefaults;
}

#include <filesystem>
#include <string>
#include <vector>

namespace appshell {

struct DamagedStore {
    std::string fileName;          // the store's name for it, e.g. "orvisto+ConnectionInfoCollection"
    QString what;                  // what the user knows it as: "camera list", "layout group “Yard”"
    std::filesystem::path keptAs;  // where it was moved; empty when it could not be moved
                                   // or when it is missing
    bool missing = false;          // the file is gone although the store had written it
};

// Whether the store of that name is kept encrypted (the connection records and their favourites).
bool isEncryptedStore(const std::string& fileName);

// What the user knows a store as, in the string table's words. `currentUser` is the user whose
// stores need no owner named.
QString storeDescription(const std::string& fileName, const std::string& currentUser);

// Removes the stale temporaries, then reads every store file of the Documents folder (every
// user's) and sets aside the unreadable ones, finds the current user's missing ones, and keeps
// the user's witness in `defaults`; logs one line for each store lost. Encrypted stores are
// skipped while there is no pass phrase (they cannot be told from damaged ones then).
std::vector<DamagedStore> checkStoresAtStart(const std::string& currentUser, platform::UserDefaults& defaults);

// The same for the files of one user only (user names compared with their ASCII letters
// lower-cased, as the files are named); the temporaries are left to the start.
std::vector<DamagedStore> checkStoresOfUser(const std::string& user, platform::UserDefaults& defaults);

// Adds the user's store files that exist now to the witness in `defaults` (at quit: a store
// first written in this run is witnessed for the next start).
void witnessStoresOfUser(const std::string& user, platform::UserDefaults& defaults);

// The alert's text, from the string table: which stores could not be read, where they were kept,
// and that the program goes on without them. File names may break after '+', '.' and '@'
// (zero-width spaces).
QString damagedStoresMessage(const std::vector<DamagedStore>& stores);

}  // namespace appshell
