#pragma once

#include <QIcon>

// The administrator's icon, drawn at the sizes a window asks for: a printer on a blue tile.
QIcon ZEMAdminIcon();
