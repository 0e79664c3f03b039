# Copies of the screen: one backend per file and the chooser.
vellicor_wayland_protocol(${CMAKE_CURRENT_SOURCE_DIR}/protocols/wlr-screencopy-unstable-v1.xml screencopy_src)
# Where each output lies on the desktop (wl_output itself says 0,0 on wlroots).
vellicor_wayland_protocol(${CMAKE_CURRENT_SOURCE_DIR}/protocols/xdg-output-unstable-v1.xml xdg_output_src)
target_sources(vellicor_core PRIVATE
  capture/screencapture.cpp capture/screencapture.h
  capture/compositorcopy.cpp capture/compositorcopy.h
  capture/chooser.cpp capture/chooser.h
  ${screencopy_src} ${xdg_output_src}
  capture/wlrscreencopy.cpp capture/wlrscreencopy.h
  capture/kwin.cpp capture/kwin.h
  capture/portal.cpp capture/portal.h)
