// A bare virtual display (Xvfb without a window manager) has none of the window-manager atoms
// interned, and JUCE 7.0.5 looks some of them up "if they exist" and then sets window
// properties with atom 0, which kills the process with BadAtom when a window opens. Interning
// them once, before JUCE connects, gives JUCE what a desktop would have. Atoms live as long as
// the display server is not reset, which happens when its last client leaves.

#include <X11/Xlib.h>

namespace
{
struct InternWindowManagerAtoms
{
    InternWindowManagerAtoms()
    {
        auto* display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;

        const char* names[] = {"WM_PROTOCOLS",
                               "WM_TAKE_FOCUS",
                               "WM_DELETE_WINDOW",
                               "WM_CHANGE_STATE",
                               "WM_STATE",
                               "_NET_WM_PING",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_HIDDEN",
                               "_NET_WM_STATE_FULLSCREEN",
                               "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_NORMAL",
                               "_NET_WM_WINDOW_TYPE_COMBO",
                               "_NET_WM_ALLOWED_ACTIONS",
                               "_NET_FRAME_EXTENTS",
                               "_NET_WORKAREA",
                               "_MOTIF_WM_HINTS",
                               "_WIN_HINTS",
                               "KWM_WIN_DECORATION",
                               "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"};
        for (const auto* name : names)
            (void)XInternAtom(display, name, False);
        XFlush(display);

        // Kept open for the life of the process: a server without clients resets and forgets
        // its atoms.
        keptOpen = display;
    }

    Display* keptOpen = nullptr;
} internWindowManagerAtoms;
} // namespace
