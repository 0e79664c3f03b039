# Showing the board's image on the screen: the presenter interface, and on
# X11 the surface that shows the image from its shared memory; on Wayland
# the presenter that shows it on sub-surfaces of the board.
target_sources(vellicor_core PRIVATE
  present/presenter.h
  present/boardsurface.h)
if(VELLICOR_X11)
  target_sources(vellicor_core PRIVATE
    present/boardsurface.cpp
    present/x11presenter.cpp present/x11presenter.h)
else()
  target_sources(vellicor_core PRIVATE present/nosurface.cpp)
endif()
if(VELLICOR_WAYLAND)
  vellicor_wayland_protocol(${CMAKE_CURRENT_SOURCE_DIR}/protocols/viewporter.xml viewporter_src)
  target_sources(vellicor_core PRIVATE
    ${viewporter_src}
    present/waylandpresenter.cpp present/waylandpresenter.h)
  # Qt's wl_display and the board's wl_surface (QPlatformNativeInterface).
  target_link_libraries(vellicor_core PRIVATE Qt6::GuiPrivate)
endif()
