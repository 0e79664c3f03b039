# What the program asks of the desktop it runs on: window hints, docking,
# input held during a copy, display checks, key codes, key bindings.
target_sources(vellicor_core PRIVATE
  desktop/keycodes.cpp desktop/keycodes.h
  desktop/runtime.cpp desktop/runtime.h
  desktop/x11window.cpp desktop/x11window.h
  desktop/inputhold.cpp desktop/inputhold.h
  desktop/displaycheck.cpp desktop/displaycheck.h
  desktop/keybinding.cpp desktop/keybinding.h
  desktop/swaydock.cpp desktop/swaydock.h)
