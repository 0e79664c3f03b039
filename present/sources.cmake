# Showing the board's image on the screen.
target_sources(vellicor_core PRIVATE
  present/boardsurface.cpp present/boardsurface.h)
