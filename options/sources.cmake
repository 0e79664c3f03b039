# The annotation settings and the options dialog.
target_sources(vellicor_core PRIVATE
  options/module1.cpp options/module1.h
  options/formoptions.cpp options/formoptions.h)
