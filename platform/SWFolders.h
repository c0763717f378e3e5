#pragma once

#include <optional>
#include <string>

// Where the system's special folders live on this machine. Every root can be pointed elsewhere, first by a
// process-wide override, then by the environment (ZEM_COMMON_APPDATA, ZEM_SETTINGS_FILE, ZEM_RUN_DIR), so
// that tests and test installations never touch the machine's own folders.
class SWFolders {
  public:
    // The system's own folder ids, as callers pass them.
    enum FolderId : int { Personal = 5, RoamingAppData = 26, LocalAppData = 28, CommonAppData = 35 };

    // Roots to use in place of the machine's; an empty optional leaves that root to the environment or
    // default.
    struct Roots {
        std::optional<std::string> commonAppData;
        std::optional<std::string> personal;
        std::optional<std::string> localAppData;
        std::optional<std::string> roamingAppData;
        std::optional<std::string> temp;
        std::optional<std::string> programFolder;
        std::optional<std::string> settingsFile;
        std::optional<std::string> runFolder;
        // Where other accounts' homes are: "<root>/<account>" in place of the account database's home.
        std::optional<std::string> accountHomes;
    };

    // Sets the override for the whole process until the object is destroyed, then puts back the one before.
    class ScopedOverride {
      public:
        explicit ScopedOverride(const Roots& roots);
        ~ScopedOverride();
        ScopedOverride(const ScopedOverride&) = delete;
        ScopedOverride& operator=(const ScopedOverride&) = delete;

      private:
        std::optional<Roots> mPrevious;
    };

    static void SetOverride(const Roots& roots);
    static void ClearOverride();
    static std::optional<Roots> CurrentOverride();

    // Path of an existing special folder, without a trailing '/'; false for an unknown id or a missing
    // folder.
    static bool SpecialFolder(int folderId, std::string& path);
    // This account's home from the account database, without a trailing '/'; never HOME, which a root shell
    // keeps from the user who opened it (su -m). The personal override stands in for it.
    static std::string OwnHome();
    // The home of another account of this machine, without a trailing '/': passwdHome, the account
    // database's, unless an override or ZEM_ACCOUNT_HOMES names a folder of homes.
    static std::string AccountHome(const std::string& account, const std::string& passwdHome);
    // The temporary folder, ending with '/'.
    static std::string TempPath();
    // The folder of the running program, ending with '/'; empty when it cannot be found.
    static std::string ProgramFolder();
    // The settings store file.
    static std::string SettingsFilePath();
    // The private folder (0700, owned by this account) for lock files and named events, created when missing;
    // no trailing '/'. Empty when it cannot be created or is not safe to use (a link, another owner).
    static std::string NamedObjectsFolder();

    // A named object's file name: letters, digits, '_' and '-' kept, anything else (the "\\" of
    // "Global\\NAME") a '.', so the name cannot leave the folder; then the suffix.
    static std::string NamedObjectFileName(const std::string& name, const std::string& suffix);
    // Full path of a named object's file in `folder`, or in NamedObjectsFolder() when `folder` is empty.
    // Empty when there is no usable folder: callers fail then, never fall back to the current directory.
    static std::string NamedObjectPath(const std::string& name, const std::string& suffix,
                                       const std::string& folder = std::string());

    // What CreatePrivateFolder does with a folder of ours that exists already and others may read: tighten it
    // to 0700, or keep the mode an administrator gave it (a folder of configuration files).
    enum class ExistingFolder { Tighten, KeepMode };

    // Creates the folder and its missing parents, each new one 0700, and accepts it only when it is a real
    // folder (not a link) of this account. In a shared place someone else may have made the name first: that
    // folder is refused.
    static bool CreatePrivateFolder(const std::string& path, std::string& errorText,
                                    ExistingFolder existing = ExistingFolder::Tighten);
    static bool CreatePrivateFolder(const std::string& path);
};
