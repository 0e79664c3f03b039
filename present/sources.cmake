# Showing the board's image on the screen: the presenter interface, and on
# X11 the surface that shows the image from its shared memory.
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
