# Drawing: the board's image, pens and figures, twips, the history of strokes, what lies beneath the ink.
target_sources(vellicor_core PRIVATE
  draw/twips.cpp draw/twips.h
  draw/colors.h
  draw/pen.cpp draw/pen.h
  draw/canvas.cpp draw/canvas.h
  draw/arrow.cpp draw/arrow.h
  draw/history.cpp draw/history.h
  draw/sheetstore.cpp draw/sheetstore.h
  draw/boardview.cpp draw/boardview.h
  draw/underlay.cpp draw/underlay.h)
