// The per-user store files at the start of the program: the temporary files of saves cut short
// are removed, and every store file that cannot be read (damaged on disk, failing its check, or
// holding a record this build does not know) is set aside as "<file>.damaged" so that the program starts without it, its next save writes a
// new file, and the old bytes stay on disk for recovery. Each one is logged; the application
// delegate tells the user about them in one alert (damagedStoresMessage). A user switch (an
// account signing in, or signing out back to the local user) checks that user's files the same
// way before any screen reads them: they may have been damaged since the start, and a damaged
// file left in place would refuse every save of the new user's changes until the next start.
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

#include <filesystem>
#include <string>
#include <vector>

namespace appshell {

struct DamagedStore {
    std::string fileName;          // the store's name for it, e.g. "orvisto+ConnectionInfoCollection"
    QString what;                  // what the user knows it as: "camera list", "layout group “Yard”"
    std::filesystem::path keptAs;  // where it was moved; empty when it could not be moved
};

// Whether the store of that name is kept encrypted (the connection records and their favourites).
bool isEncryptedStore(const std::string& fileName);

// What the user knows a store as, in the string table's words. `currentUser` is the user whose
// stores need no owner named.
QString storeDescription(const std::string& fileName, const std::string& currentUser);

// Removes the stale temporaries, then reads every store file of the Documents folder (every
// user's) and sets aside the unreadable ones; logs one line for each. Encrypted stores are
// skipped while there is no pass phrase (they cannot be told from damaged ones then).
std::vector<DamagedStore> checkStoresAtStart(const std::string& currentUser);

// The same reading and setting aside for the files of one user only (user names compared with
// their ASCII letters lower-cased, as the files are named); the temporaries are left to the start.
std::vector<DamagedStore> checkStoresOfUser(const std::string& user);

// The alert's text, from the string table: which stores could not be read, where they were kept,
// and that the program goes on without them. File names may break after '+', '.' and '@'
// (zero-width spaces).
QString damagedStoresMessage(const std::vector<DamagedStore>& stores);

}  // namespace appshell
