#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <filesystem>
#include <iostream>
#include <string>

// What the programs that render the pictures in docs/ share: the offscreen platform at a scale sharper than
// its 96 dpi, a made-up machine in a temporary folder, and saving one window as a PNG.

inline void SetScreenshotEnvironment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1.5", 0);
}

// A new empty folder for the made-up machine; empty path when none could be made.
inline std::filesystem::path MakeScreenshotMachine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zemshots.XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
}

inline bool SaveScreenshot(QWidget& window, const std::filesystem::path& file) {
    window.show();
    QApplication::processEvents();
    if (!window.grab().save(QString::fromStdString(file.string()), "PNG")) {
        std::cerr << "cannot write " << file << "\n";
        return false;
    }
    std::cout << file.string() << "\n";
    return true;
}
