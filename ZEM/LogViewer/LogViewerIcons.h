#pragma once

#include <QIcon>

// The log viewer's pictures, drawn at the sizes a window asks for; the commands' come from the desktop theme
// when it has them (the drawn ones otherwise, as on the offscreen platform of the tests and screenshots).
namespace LogViewerIcons {

QIcon Program();    // a page of lines on a blue tile
QIcon Refresh();    // a turning arrow
QIcon SelectAll();  // a dashed frame around lines
QIcon Copy();       // two pages
QIcon ClearLog();   // a page with a red cross
QIcon Group();      // a folder
QIcon File();       // a page of lines

}  // namespace LogViewerIcons
