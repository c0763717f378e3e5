#pragma once

#include <string>

// SQLite opens its files itself, through the system call table of its unix file layer. A FIFO in the place
// of a database, its journal, its write-ahead log or its shared-memory file would hold the opening thread
// until some writer came, deaf to every limit and stop. This puts an open() in that table that never waits
// and hands SQLite regular files only (besides the folders it syncs and the devices it reads for randomness
// or holds the low descriptors with): what stands at the name is looked at before it is opened, so that no
// device's driver runs, and checked again on the opened descriptor; anything else fails as a file that
// cannot be opened. The table is the process's: it is set once, before the first connection of
// KRSQLiteOpenReadOnly, and serves every connection alike. False with the reason when it could not be set.
bool KRSQLiteOpenRegularFilesOnly(std::string& errorText);

// Why the calling thread's SQLite last had a file refused ("<path> is no regular file."), then empty;
// empty when none was refused since the last call.
std::string KRSQLiteTakeRefusal();
