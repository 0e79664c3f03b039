# Drawing: the board's image, pens and figures, twips, the history of strokes.
target_sources(vellicor_core PRIVATE
  draw/twips.cpp draw/twips.h
  draw/colors.h
  draw/pen.cpp draw/pen.h
  draw/canvas.cpp draw/canvas.h
  draw/arrow.cpp draw/arrow.h
  draw/history.cpp draw/history.h)
