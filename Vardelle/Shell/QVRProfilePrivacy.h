#pragma once

#include <QString>
#include <QStringList>

namespace plat {
class Keyring;
class UserDefaults;
} // namespace plat

// Keeps a profile to its user: its folders are 0700 and its files 0600,
// and secrets live in the desktop keyring, never in the settings file.
class QVRProfilePrivacy {
public:
    // The settings that hold secrets: the publishing token, the keys of
    // the network lookups and the feedback ingest key. They are read from
    // the keyring only.
    static const QStringList& secret_keys();

    // Everything this process creates from now on is its user's alone
    // (umask 077): notes, databases, logs, settings, caches.
    static void restrict_new_files();

    // The profile's own folders: data (the application folder of the
    // configuration), cache, state (logs) and config (the settings file).
    static QStringList profile_folders();

    // Makes each folder and every folder under it 0700 and every file 0600,
    // for profiles written before files were kept private. Links are left
    // alone and never followed, and so are entries of another user. Gives
    // the paths it could not change; a folder that doesn't exist is skipped.
    static QStringList make_private(const QStringList& folders);

    // Moves each secret found in the settings file into the keyring and
    // then out of the file. A secret the keyring can't take stays where it
    // is, and the log says which key and why (never the secret): nothing is
    // lost, and the next start tries again. Blocks on the keyring: call from
    // a background queue. Gives the keys moved.
    static QStringList move_secrets_to_keyring(plat::UserDefaults& defaults, const plat::Keyring& keyring);
};
