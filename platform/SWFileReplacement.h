#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "platform/SWFileDescriptor.h"

// A new version of a file, written beside it under a temporary name and put in its place by Commit, so that
// a reader sees the old file or the whole new one, never half of one. What is not committed is removed
// when this goes. Errors say "Could not <do> '<path>': <message>"; nothing here throws.
class SWFileReplacement {
  public:
    explicit SWFileReplacement(std::string target) : mstrTarget(std::move(target)) {}
    ~SWFileReplacement();
    SWFileReplacement(const SWFileReplacement&) = delete;
    SWFileReplacement& operator=(const SWFileReplacement&) = delete;

    // Creates the temporary file "<target><suffix>XXXXXX" with `mode`, open for writing.
    bool Create(mode_t mode, std::string& errorText, const std::string& suffix = ".tmp");
    int Descriptor() const { return mFile.Get(); }
    const std::string& TemporaryPath() const { return mstrTemporary; }

    // Flushes the temporary file to disk and closes it; Commit does it first when it was not done.
    bool Flush(std::string& errorText);
    // Renames the temporary file over the target, which is replaced, never followed if it is a link, and
    // syncs the folder. On failure the target is untouched.
    bool Commit(std::string& errorText);

    // Swaps the temporary file and the target, so that the target's name never stands empty where the file
    // system can swap: afterwards the temporary name holds what stood at the target, removed when this goes
    // unless Restore puts it back. On failure the target is untouched.
    bool Exchange(std::string& errorText);
    // After Exchange: what stood at the target goes back in place of the new version, which is dropped.
    bool Restore(std::string& errorText);

  private:
    std::string mstrTarget;
    std::string mstrTemporary;
    SWFileDescriptor mFile;
    bool mblnFlushed = false;
};
