# What the program asks of the desktop it runs on: window hints, docking,
# input held during a copy, display checks, key codes, key bindings, the
# start with the desktop.
# The headers say what the program needs; X11 (xcb) and sway code is built
# under its option, and a small neutral file does what each header promises
# off that platform.
target_sources(vellicor_core PRIVATE
  desktop/keycodes.cpp desktop/keycodes.h
  desktop/runtime.cpp desktop/runtime.h
  desktop/x11window.h
  desktop/inputhold.h
  desktop/displaycheck.cpp desktop/displaycheck.h
  desktop/qtplatform.cpp desktop/qtplatform.h
  desktop/keybinding.cpp desktop/keybinding.h
  desktop/autostart.cpp desktop/autostart.h
  desktop/globalshortcuts.cpp desktop/globalshortcuts.h
  desktop/portalbus.cpp desktop/portalbus.h
  desktop/swaydock.h desktop/swaydock_commands.cpp
  desktop/kwindock.cpp desktop/kwindock.h
  desktop/placement.cpp desktop/placement.h
  desktop/x11shm.h)
if(VELLICOR_X11)
  # x11shm: the shared memory that the X11 source and presenter both use;
  # xcbconnection: the X connection all the X11 code talks on.
  target_sources(vellicor_core PRIVATE desktop/x11window.cpp desktop/inputhold.cpp desktop/x11shm.cpp
    desktop/xcbconnection.cpp desktop/xcbconnection.h)
else()
  target_sources(vellicor_core PRIVATE desktop/x11window_none.cpp desktop/inputhold_none.cpp)
endif()
# sway's IPC: on sway the program's screen copy is a Wayland one, and so
# is its docking.
if(VELLICOR_WAYLAND)
  # waylandshm: the memory that the wlroots source and presenter both use.
  target_sources(vellicor_core PRIVATE desktop/swaydock.cpp desktop/waylandshm.cpp desktop/waylandshm.h)
else()
  target_sources(vellicor_core PRIVATE desktop/swaydock_none.cpp)
endif()
