// What the consumer needs of the desktop it runs on: a window that shows the
// mirror live, and sleeps as short as it asks for. One file per desktop
// implements it: desktop_sdl.cpp (SDL2, on Linux) and desktop_win32.cpp
// (Win32 and GDI, on Windows).
#pragma once

#include <memory>
#include <string>

#include "mirror_reader.h"

namespace kestrovix_consumer {

class ViewerWindow {
public:
    virtual ~ViewerWindow() = default;

    // Handles what the user did to the window; false once it was closed.
    virtual bool HandleEvents() = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // Shows `image` scaled to fit the window, keeping its proportions. At the
    // first picture and whenever its size changes, the window takes that size,
    // made smaller where the screen has no room for it.
    virtual void Show(const MirrorImage& image) = 0;
};

// Null, with `error` saying why, when there is no desktop to open it on.
std::unique_ptr<ViewerWindow> OpenViewerWindow(const std::string& title, std::string& error);

// Makes sleeps of a millisecond or two last about that long for the rest of
// the process (Windows rounds them up to 15.6 ms otherwise).
void UseFineSleep();

}  // namespace kestrovix_consumer
