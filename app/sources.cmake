# The main window and the program around it.
target_sources(vellicor_core PRIVATE
  app/form1.cpp app/form1.h
  app/board.cpp app/board.h
  app/keycommands.cpp app/keycommands.h
  app/keyhelp.cpp app/keyhelp.h
  app/helpoverlay.cpp app/helpoverlay.h
  app/gestures.cpp app/gestures.h
  app/notes.cpp app/notes.h
  app/palette.cpp app/palette.h
  app/boardexport.cpp app/boardexport.h
  app/lesson.cpp app/lesson.h
  app/pencircle.cpp app/pencircle.h
  app/commandline.cpp app/commandline.h
  app/instance.cpp app/instance.h
  app/tray.cpp app/tray.h
  app/translations.cpp app/translations.h)

# The table of requests is plain C++, shared with the executable's hand-over.
target_sources(vellicor_handover PRIVATE app/requests.cpp app/requests.h)
