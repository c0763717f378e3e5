#pragma once

#include <string>

#include "platform/SWChildProcess.h"
#include "platform/SWFileDescriptor.h"

// Opens "<folder><name>" for writing from its start, creating the folder and the file as `owner` when it
// asks for a change (the desktop user, whose home it is), else as this process. The folder lies below
// `home`, the home as the account database names it, which may be reached through a link of the machine's.
// Never through a link below the home or at the name, nor through a folder of another user; an existing
// file is emptied only when it is a regular file of the writer with no second name; anything else is
// refused. False with what was refused and why in errorText.
bool ZEMOpenWalkFile(const std::string& home, const std::string& folder, const std::string& name,
                     const SWChildProcess::Identity& owner, SWFileDescriptor& file, std::string& errorText);
