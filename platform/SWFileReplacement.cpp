/*
 * Writes a new version of a file under a temporary name beside it, then either renames it over the
 * target with Commit or swaps the two names with Exchange, which Restore can undo. Create must
 * come first. Commit and Exchange both call Flush, which runs only once because of mblnFlushed. A
 * non-empty mstrTemporary tells the destructor that a file is still left to unlink.
 */
#include "platform/SWFileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SWFileOps.h"

using SWFileOps::ErrorText;

// The descriptor is closed before the unlink. At this point mstrTemporary names either a file that
// was never committed or, after Exchange, the old version.
SWFileReplacement::~SWFileReplacement() {
    mFile.Reset();
    if (!mstrTemporary.empty()) {
        ::unlink(mstrTemporary.c_str());
    }
}

bool SWFileReplacement::Create(mode_t mode, std::string& errorText, const std::string& suffix) {
    if (mstrTarget.empty()) {
        errorText = "No file name given";
        return false;
    }
    // mkostemp replaces the six X's in place, so afterwards name holds the real path. For target
    // "a.conf" and the default suffix, the template is "a.conf.tmpXXXXXX".
    std::string name = mstrTarget + suffix + "XXXXXX";
    mFile.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!mFile.Valid()) {
        errorText = ErrorText("Could not create a temporary file for", mstrTarget, errno);
        return false;
    }
    // The path is recorded before fchmod, so a failed fchmod still leaves the file for the
    // destructor to remove.
    mstrTemporary = name;
    if (::fchmod(mFile.Get(), mode) != 0) {
        errorText = ErrorText("Could not set the mode of", mstrTemporary, errno);
        return false;
    }
    return true;
}

bool SWFileReplacement::Flush(std::string& errorText) {
    if (!mblnFlushed) {
        if (!SWFileOps::FlushAndClose(mFile, mstrTemporary, errorText)) {
            return false;
        }
        mblnFlushed = true;
    }
    return true;
}

bool SWFileReplacement::Commit(std::string& errorText) {
    if (mstrTemporary.empty() || !Flush(errorText)) {
        return false;
    }
    if (::rename(mstrTemporary.c_str(), mstrTarget.c_str()) != 0) {
        errorText = ErrorText("Could not replace", mstrTarget, errno);
        return false;
    }
    // The path is cleared so the destructor does not unlink the file that now stands at the target
    // name.
    mstrTemporary.clear();
    std::string ignored;  // the new file is in place; a folder that cannot be synced cannot undo that
    SWFileOps::SyncFolder(SWFileOps::FolderOf(mstrTarget), ignored);
    return true;
}

bool SWFileReplacement::Exchange(std::string& errorText) {
    if (mstrTemporary.empty() || !Flush(errorText) ||
        !SWFileOps::ExchangeNames(mstrTemporary, mstrTarget, errorText)) {
        return false;
    }
    std::string ignored;
    SWFileOps::SyncFolder(SWFileOps::FolderOf(mstrTarget), ignored);
    return true;
}

bool SWFileReplacement::Restore(std::string& errorText) {
    if (mstrTemporary.empty() || ::rename(mstrTemporary.c_str(), mstrTarget.c_str()) != 0) {
        errorText = ErrorText("Could not put back", mstrTarget, errno);
        return false;
    }
    mstrTemporary.clear();
    std::string ignored;
    SWFileOps::SyncFolder(SWFileOps::FolderOf(mstrTarget), ignored);
    return true;
}
