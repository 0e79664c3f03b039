# Copies of the screen: the source interface, one backend per file, the
# chain that tries a session's backends in turn, the chooser, and the freeze
# that hides the window and copies once it has left the screen.
target_sources(vellicor_core PRIVATE
  capture/screensource.cpp capture/screensource.h
  capture/questionnotice.h
  capture/qtgrab.cpp capture/qtgrab.h
  capture/compositorcopy.cpp capture/compositorcopy.h
  capture/chain.cpp capture/chain.h
  capture/chooser.cpp capture/chooser.h
  capture/freeze.cpp capture/freeze.h)
if(VELLICOR_X11)
  target_sources(vellicor_core PRIVATE
    capture/xcbshm.cpp capture/xcbshm.h)
endif()
if(VELLICOR_WAYLAND)
  vellicor_wayland_protocol(${CMAKE_CURRENT_SOURCE_DIR}/protocols/wlr-screencopy-unstable-v1.xml screencopy_src)
  # Where each output lies on the desktop (wl_output itself says 0,0 on wlroots).
  vellicor_wayland_protocol(${CMAKE_CURRENT_SOURCE_DIR}/protocols/xdg-output-unstable-v1.xml xdg_output_src)
  target_sources(vellicor_core PRIVATE
    ${screencopy_src} ${xdg_output_src}
    capture/wlrscreencopy.cpp capture/wlrscreencopy.h
    capture/kwin.cpp capture/kwin.h
    capture/portal.cpp capture/portal.h)
endif()
