#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "platform/SWFolders.h"
#include "platform/tests/MachineRoots.h"

// What the programs that render the pictures in docs/ share: the offscreen platform at a scale sharper than
// its 96 dpi, a made-up machine in a temporary folder, and saving one window as a PNG.

inline void SetScreenshotEnvironment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1.5", 0);
}

// A new empty folder for the made-up machine; empty path when none could be made. Its path shows in some
// pictures: ZEM_SCREENSHOT_MACHINE names a fixed one (scripts/screenshots does), made here and refused when
// it is there already (another run, or one that did not end), so the same tree renders the same pictures.
inline std::filesystem::path MakeScreenshotMachine() {
    if (const char* fixed = getenv("ZEM_SCREENSHOT_MACHINE"); fixed != nullptr && *fixed != '\0') {
        if (mkdir(fixed, 0700) != 0) {
            std::cerr << "cannot make " << fixed << ": " << std::strerror(errno)
                      << " (another run, or one that did not end: remove it)\n";
            return {};
        }
        return fixed;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "zemshots.XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
}

// The main() of a screenshot program: the arguments (at least the output folder), Qt offscreen in the Fusion
// style, and a made-up machine that every folder points to while render runs and that is removed after.
// render gets the machine's root and the output folder and answers whether every picture was saved.
inline int RunScreenshots(int argc, char** argv, const char* usage,
                          const std::function<bool(const std::filesystem::path& machine,
                                                   const std::filesystem::path& output)>& render) {
    if (argc < 2) {
        std::cerr << "usage: " << usage << "\n";
        return 2;
    }
    SetScreenshotEnvironment();
    QApplication application(argc, argv);
    QApplication::setStyle("Fusion");
    const std::filesystem::path machine = MakeScreenshotMachine();
    if (machine.empty()) {
        return 1;
    }
    bool saved = false;
    {
        SWFolders::ScopedOverride override(MachineRoots(machine.string()));
        saved = render(machine, argv[1]);
    }
    std::filesystem::remove_all(machine);
    return saved ? 0 : 1;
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
